// What the archive is asked beside keeping: whether an item was refused or the archive was out of reach,
// lists that stream, and what the radio engine needs to know at start.
#include "archive/Archive.h"
#include "archive/ArchiveRows.h"
#include "archive/SqlStatement.h"

#include <QSqlRecord>
#include <algorithm>
#include <cstring>

namespace qm {
namespace {

using namespace sql;

// Whether the server answered that this statement breaks a rule of what is kept (a constraint, a value of
// the wrong type or out of range), rather than that it could not run it now (down, busy, locked, timed out,
// out of room, no right). Only the first is the item's own doing.
bool breaks_a_rule(const QSqlError& failure, bool postgres) {
    const QString code = failure.nativeErrorCode();
    if (postgres) // SQLSTATE classes 22 (data exception) and 23 (integrity constraint violation)
        return code.startsWith(QLatin1String("22")) || code.startsWith(QLatin1String("23"));
    // SQLite's primary codes, its extended codes being primary | (detail << 8): SQLITE_TOOBIG,
    // SQLITE_CONSTRAINT, SQLITE_MISMATCH, SQLITE_RANGE.
    bool number = false;
    const int primary = code.toInt(&number) & 0xff;
    return number && (primary == 18 || primary == 19 || primary == 20 || primary == 25);
}

// What an item says of itself that no archive can keep, whatever its state.
QString flaw_of(const TArchiveItem& item) {
    for (const TArchivedReport& report : item.reports)
        if (std::none_of(item.trips.begin(), item.trips.end(),
                         [&](const TArchivedTrip& trip) { return trip.number == report.trip_number; }))
            return QStringLiteral("a report names trip %1, which the item does not hold")
                .arg(report.trip_number);
    return {};
}

QString trip_conditions(const TArchive::TTripFilter& filter, QVariantList& values) {
    QString sql;
    if (!filter.serial.isEmpty()) {
        sql += QStringLiteral(" AND t.serial = ?");
        values << filter.serial;
    }
    if (filter.since) {
        sql += QStringLiteral(" AND t.end_time >= ?");
        values << qint64(*filter.since);
    }
    if (filter.until) {
        sql += QStringLiteral(" AND t.start_time < ?");
        values << qint64(*filter.until);
    }
    if (filter.violated_only)
        sql += QStringLiteral(" AND t.violated = 1");
    return sql;
}

QString audit_conditions(const TArchive::TAuditFilter& filter, QVariantList& values) {
    QString sql;
    if (!filter.serial.isEmpty()) {
        sql += QStringLiteral(" AND serial = ?");
        values << filter.serial;
    }
    if (filter.since) {
        sql += QStringLiteral(" AND at >= ?");
        values << qint64(*filter.since);
    }
    return sql;
}

std::optional<int64_t> count_of(const QSqlDatabase& db, const QString& sql, const QVariantList& values,
                                QString* error) {
    TStatement select(db, sql);
    for (const QVariant& value : values)
        select.bind(value);
    if (!select.run(error))
        return std::nullopt;
    if (!select.query().next()) {
        *error = QStringLiteral("no count came back");
        return std::nullopt;
    }
    return select.query().value(0).toLongLong();
}

bool each_row(const QSqlDatabase& db, const QString& sql, const QVariantList& values,
              const std::function<void(const QSqlQuery&)>& row, QString* error) {
    TStatement select(db, sql); // forward only: rows come as they are read
    for (const QVariant& value : values)
        select.bind(value);
    if (!select.run(error))
        return false;
    while (select.query().next())
        row(select.query());
    if (select.query().lastError().isValid()) {
        *error = select.query().lastError().text();
        return false;
    }
    return true;
}

} // namespace

const TArchive::TReportRow& first_handed_out(const std::vector<TArchive::TReportRow>& reports) {
    return *std::min_element(reports.begin(), reports.end(), [](const auto& a, const auto& b) {
        return a.made_at != b.made_at ? a.made_at < b.made_at : a.id < b.id;
    });
}

TArchive::TKept TArchive::keep(const TArchiveItem& item, QString* error, bool spooled) {
    if (!is_open()) {
        *error = QStringLiteral("the archive is not open");
        return TKept::Unreachable;
    }
    if (const QString flaw = flaw_of(item); !flaw.isEmpty()) {
        *error = flaw;
        return TKept::Refused;
    }
    // A rule broken once may be a race with another station (two writing one new row at the same moment);
    // broken again, it is this item's.
    for (int attempt = 0; attempt < 2; ++attempt) {
        last_failure() = QSqlError();
        if (store(item, error, spooled))
            return TKept::Kept;
        if (!last_failure().isValid() || !breaks_a_rule(last_failure(), postgres()))
            return TKept::Unreachable;
    }
    return TKept::Refused;
}

bool TArchive::each_trip(const TTripFilter& filter, const std::function<void(const TTripRow&)>& row,
                         QString* error) {
    QVariantList values;
    QString sql = QStringLiteral("SELECT %1 FROM trip t WHERE 1 = 1").arg(QLatin1String(kTripColumns));
    sql += trip_conditions(filter, values);
    // Column names come from this table alone, never from the caller.
    static const std::map<TTripFilter::TOrder, const char*> columns = {
        {TTripFilter::TOrder::Start, "t.start_time"},
        {TTripFilter::TOrder::Serial, "t.serial"},
        {TTripFilter::TOrder::Number, "t.number"},
        {TTripFilter::TOrder::End, "t.end_time"},
        {TTripFilter::TOrder::Duration, "t.end_time - t.start_time"},
        {TTripFilter::TOrder::Verdict, "t.violated"},
        {TTripFilter::TOrder::TMin, "t.t_min"},
        {TTripFilter::TOrder::TMax, "t.t_max"},
        {TTripFilter::TOrder::ReadBy, "t.read_by"},
        {TTripFilter::TOrder::ReadAt, "t.read_at"},
        {TTripFilter::TOrder::Host, "t.host"}};
    const QString direction = filter.ascending ? QStringLiteral("ASC") : QStringLiteral("DESC");
    sql += QStringLiteral(" ORDER BY %1 %2, t.id %2").arg(QLatin1String(columns.at(filter.order)), direction);
    if (filter.limit >= 0) {
        sql += QStringLiteral(" LIMIT ? OFFSET ?");
        values << filter.limit << filter.offset;
    }
    return each_row(
        database(), sql, values, [&](const QSqlQuery& q) { row(trip_row(q)); }, error);
}

std::optional<int64_t> TArchive::count_trips(const TTripFilter& filter, QString* error) {
    QVariantList values;
    const QString sql =
        QStringLiteral("SELECT COUNT(*) FROM trip t WHERE 1 = 1") + trip_conditions(filter, values);
    return count_of(database(), sql, values, error);
}

bool TArchive::each_audit_entry(const TAuditFilter& filter, const std::function<void(const TAuditRow&)>& row,
                                QString* error) {
    QVariantList values;
    QString sql = QStringLiteral("SELECT %1 FROM audit_entry WHERE 1 = 1").arg(QLatin1String(kAuditColumns));
    sql += audit_conditions(filter, values);
    sql += QStringLiteral(" ORDER BY id DESC");
    if (filter.limit >= 0) {
        sql += QStringLiteral(" LIMIT ? OFFSET ?");
        values << filter.limit << filter.offset;
    }
    return each_row(
        database(), sql, values, [&](const QSqlQuery& q) { row(audit_row(q)); }, error);
}

std::optional<int64_t> TArchive::count_audit_entries(const TAuditFilter& filter, QString* error) {
    QVariantList values;
    const QString sql =
        QStringLiteral("SELECT COUNT(*) FROM audit_entry WHERE 1 = 1") + audit_conditions(filter, values);
    return count_of(database(), sql, values, error);
}

std::optional<std::map<QString, int64_t>> TArchive::radio_kept_until(QString* error) {
    // The samples a ping brought are kept as a radio reading without trips, its record the samples (Unix
    // time and °C, 32 bits each): the newest such reading of a logger ends with its newest sample kept.
    std::vector<QString> serials;
    if (!each_row(
            database(),
            QStringLiteral("SELECT DISTINCT serial FROM reading WHERE record_kind = ? ORDER BY serial"),
            {QString::fromLatin1(kRecordRadio)},
            [&](const QSqlQuery& q) { serials.push_back(q.value(0).toString()); }, error))
        return std::nullopt;
    std::map<QString, int64_t> kept;
    for (const QString& serial : serials) {
        TStatement select(
            database(),
            QStringLiteral("SELECT c.bytes FROM reading r JOIN content c ON c.sha256 = r.record_sha256 "
                           "WHERE r.serial = ? AND r.record_kind = ? AND NOT EXISTS (SELECT 1 FROM "
                           "reading_trip rt WHERE rt.reading_id = r.id) "
                           "ORDER BY r.read_at DESC, r.id DESC LIMIT 1"));
        select.bind(serial).bind(QString::fromLatin1(kRecordRadio));
        if (!select.run(error))
            return std::nullopt;
        if (!select.query().next())
            continue;
        const QByteArray samples = select.query().value(0).toByteArray();
        if (samples.size() < 8 || samples.size() % 8 != 0)
            continue;
        uint32_t time = 0;
        std::memcpy(&time, samples.constData() + samples.size() - 8, sizeof time);
        kept[serial] = int64_t(time);
    }
    return kept;
}

} // namespace qm
