// The audit trail of the archive: entries chained by SHA-256, each binding the rows it records, and the
// walk that proves nothing was altered or removed.
#include "archive/Archive.h"
#include "archive/SqlStatement.h"
#include "report/ValidationKey.h"

#include <QSqlRecord>
#include <set>

namespace qm {
namespace {

using namespace sql;

// Values in a form that does not depend on how they are read back: bytes in hexadecimal, numbers in
// full, each with its length before it, so that no two rows share canonical bytes.
void put(QByteArray& out, const QVariant& value) {
    QByteArray text;
    switch (value.typeId()) {
    case QMetaType::QByteArray:
        text = value.toByteArray().toHex();
        break;
    case QMetaType::Double:
        text = QByteArray::number(value.toDouble(), 'g', 17);
        break;
    default:
        text = value.isNull() ? QByteArray() : value.toString().toUtf8();
        break;
    }
    out += QByteArray::number(text.size()) + ':' + text + ';';
}

QByteArray canonical(const TArchive::TAuditRow& e) {
    QByteArray out;
    for (const QVariant& v :
         {QVariant(qint64(e.at)), QVariant(e.os_user), QVariant(e.full_name), QVariant(e.host),
          QVariant(e.program_version), QVariant(e.serial), QVariant(e.action), QVariant(e.field),
          QVariant(e.old_value), QVariant(e.new_value), QVariant(e.reason), QVariant(e.accepted ? 1 : 0),
          QVariant(e.subject), QVariant(e.digest)})
        put(out, v);
    return out;
}

QString chain_hash(const TArchive::TAuditRow& e) {
    return sha256_hex(e.prev_hash.toLatin1() + '|' + canonical(e));
}

// Every column of each row the query finds, in order.
bool digest_rows(TStatement& statement, QByteArray& out, int* rows, QString* error) {
    if (!statement.run(error))
        return false;
    QSqlQuery& q = statement.query();
    while (q.next()) {
        ++*rows;
        for (int c = 0; c < q.record().count(); ++c)
            put(out, q.value(c));
    }
    return true;
}

constexpr char kAuditColumns[] = "id, at, os_user, full_name, host, program_version, serial, action, field, "
                                 "old_value, new_value, reason, accepted, subject, digest, prev_hash, hash";

TArchive::TAuditRow audit_row(const QSqlQuery& q) {
    TArchive::TAuditRow r;
    r.id = q.value(0).toLongLong();
    r.at = q.value(1).toLongLong();
    r.os_user = q.value(2).toString();
    r.full_name = q.value(3).toString();
    r.host = q.value(4).toString();
    r.program_version = q.value(5).toString();
    r.serial = q.value(6).toString();
    r.action = q.value(7).toString();
    r.field = q.value(8).toString();
    r.old_value = q.value(9).toString();
    r.new_value = q.value(10).toString();
    r.reason = q.value(11).toString();
    r.accepted = q.value(12).toInt() != 0;
    r.subject = q.value(13).toString();
    r.digest = q.value(14).toString();
    r.prev_hash = q.value(15).toString();
    r.hash = q.value(16).toString();
    return r;
}

} // namespace

std::optional<QString> TArchive::subject_digest(const QString& subject, QString* error) {
    QByteArray out;
    int rows = 0;
    if (subject.startsWith(QLatin1String("reading:"))) {
        const QString uid = subject.mid(8);
        TStatement reading(database(), QStringLiteral("SELECT uid, serial, usb_serial, firmware, hardware, "
                                                      "record_kind, info_sha256, record_sha256, os_user, full_name, "
                                                      "host, program_version, origin, read_at FROM reading WHERE uid = ?"));
        reading.bind(uid);
        if (!digest_rows(reading, out, &rows, error))
            return std::nullopt;
        if (rows != 1) {
            *error = QStringLiteral("its reading is gone");
            return std::nullopt;
        }
        TStatement trips(database(),
                         QStringLiteral("SELECT rt.number, t.serial, t.number, t.start_time, t.end_time, t.settings, "
                                        "t.points, t.t_min, t.t_max, t.t_mean, t.mkt, t.violated, t.record_kind, "
                                        "t.usb_serial, t.info_sha256, t.record_sha256, t.read_by, t.read_by_name, "
                                        "t.host, t.origin, t.read_at FROM reading_trip rt "
                                        "JOIN reading r ON r.id = rt.reading_id JOIN trip t ON t.id = rt.trip_id "
                                        "WHERE r.uid = ? ORDER BY rt.number, t.id"));
        trips.bind(uid);
        if (!digest_rows(trips, out, &rows, error))
            return std::nullopt;
    } else if (subject.startsWith(QLatin1String("report:"))) {
        TStatement report(database(),
                          QStringLiteral("SELECT r.uid, t.serial, t.start_time, t.end_time, t.settings, r.number, "
                                         "r.variant, r.validation_key, r.pdf_sha256, r.os_user, r.full_name, r.host, "
                                         "r.program_version, r.origin, r.made_at FROM report r "
                                         "JOIN trip t ON t.id = r.trip_id WHERE r.uid = ?"));
        report.bind(subject.mid(7));
        if (!digest_rows(report, out, &rows, error))
            return std::nullopt;
        if (rows != 1) {
            *error = QStringLiteral("its report is gone");
            return std::nullopt;
        }
    } else {
        return QString(); // a change binds no rows
    }
    return sha256_hex(out);
}

bool TArchive::append_entry(TAuditRow entry, QString* error) {
    // The head is read and the entry added under one lock, so that stations appending at once take turns;
    // SQLite's write lock, taken when the transaction began, already makes them.
    if (postgres() && !run_plain(database(), "SELECT pg_advisory_xact_lock(5325378)", error))
        return false;
    const auto last = head(error);
    if (!last)
        return false;
    entry.prev_hash = *last;
    entry.hash = chain_hash(entry);
    TStatement insert(database(), QStringLiteral("INSERT INTO audit_entry (at, os_user, full_name, host, "
                                                 "program_version, serial, action, field, old_value, new_value, "
                                                 "reason, accepted, subject, digest, prev_hash, hash) "
                                                 "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    insert.bind(qint64(entry.at)).bind(entry.os_user).bind(entry.full_name).bind(entry.host);
    insert.bind(entry.program_version).bind(entry.serial).bind(entry.action).bind(entry.field);
    insert.bind(entry.old_value).bind(entry.new_value).bind(entry.reason).bind(entry.accepted ? 1 : 0);
    insert.bind(entry.subject).bind(entry.digest).bind(entry.prev_hash).bind(entry.hash);
    return insert.run(error);
}

bool TArchive::bind_existing_rows(QString* error) {
    struct TTable {
        const char* subject;
        const char* sql;
    };
    static const TTable tables[] = {
        {"reading", "SELECT uid, serial, os_user, full_name, host, program_version, read_at FROM reading ORDER BY id"},
        {"report", "SELECT r.uid, t.serial, r.os_user, r.full_name, r.host, r.program_version, r.made_at "
                   "FROM report r JOIN trip t ON t.id = r.trip_id ORDER BY r.id"},
    };
    for (const TTable& table : tables) {
        TStatement select(database(), QString::fromLatin1(table.sql));
        if (!select.run(error))
            return false;
        std::vector<TAuditRow> entries;
        while (select.query().next()) {
            const QSqlQuery& q = select.query();
            TAuditRow entry;
            entry.subject = QLatin1String(table.subject) + QLatin1Char(':') + q.value(0).toString();
            entry.serial = q.value(1).toString();
            entry.os_user = q.value(2).toString();
            entry.full_name = q.value(3).toString();
            entry.host = q.value(4).toString();
            entry.program_version = q.value(5).toString();
            entry.at = q.value(6).toLongLong();
            entry.action = QLatin1String(table.subject);
            entry.field = QStringLiteral("bound at migration");
            entry.accepted = true;
            entries.push_back(entry);
        }
        for (TAuditRow& entry : entries) {
            const auto digest = subject_digest(entry.subject, error);
            if (!digest)
                return false;
            entry.digest = *digest;
            if (!append_entry(entry, error))
                return false;
        }
    }
    return true;
}

std::optional<QString> TArchive::head(QString* error) {
    TStatement select(database(), QStringLiteral("SELECT hash FROM audit_entry ORDER BY id DESC LIMIT 1"));
    if (!select.run(error))
        return std::nullopt;
    return select.query().next() ? select.query().value(0).toString() : QString();
}

std::optional<std::vector<TArchive::TAuditRow>> TArchive::audit(const TAuditFilter& filter, QString* error) {
    QString sql = QStringLiteral("SELECT %1 FROM audit_entry WHERE 1 = 1").arg(QLatin1String(kAuditColumns));
    QVariantList values;
    if (!filter.serial.isEmpty()) {
        sql += QStringLiteral(" AND serial = ?");
        values << filter.serial;
    }
    if (filter.since) {
        sql += QStringLiteral(" AND at >= ?");
        values << qint64(*filter.since);
    }
    sql += QStringLiteral(" ORDER BY id DESC");
    if (filter.limit >= 0) {
        sql += QStringLiteral(" LIMIT ? OFFSET ?");
        values << filter.limit << filter.offset;
    }
    return select_rows(database(), sql, values, audit_row, error);
}

TArchive::TVerification TArchive::verify(const TProgress& progress) {
    TVerification result;
    if (!is_open()) {
        result.problem = QStringLiteral("the archive is not open");
        return result;
    }
    result.intact = verify_chain(result, progress) && verify_rows(result);
    return result;
}

bool TArchive::verify_chain(TVerification& result, const TProgress& progress) {
    QString error;
    TStatement count(database(), QStringLiteral("SELECT COUNT(*) FROM audit_entry"));
    if (!count.run(&error) || !count.query().next()) {
        result.problem = error;
        return false;
    }
    const int64_t total = count.query().value(0).toLongLong();
    TStatement select(database(), QStringLiteral("SELECT %1 FROM audit_entry ORDER BY id").arg(QLatin1String(kAuditColumns)));
    if (!select.run(&error)) {
        result.problem = error;
        return false;
    }
    std::vector<TAuditRow> entries;
    while (select.query().next())
        entries.push_back(audit_row(select.query()));
    QString previous;
    for (const TAuditRow& entry : entries) {
        const QString where = QStringLiteral("entry %1 (%2 %3)").arg(entry.id).arg(entry.action, entry.subject);
        if (entry.prev_hash != previous) {
            result.problem = QStringLiteral("%1 does not follow the entry before it: an entry was removed or "
                                            "changed").arg(where);
            return false;
        }
        if (chain_hash(entry) != entry.hash) {
            result.problem = QStringLiteral("%1 was changed: its hash does not hold").arg(where);
            return false;
        }
        const auto digest = subject_digest(entry.subject, &error);
        if (!digest || *digest != entry.digest) {
            result.problem = QStringLiteral("%1: what it binds was changed or removed%2")
                                 .arg(where, digest ? QString() : QStringLiteral(" (") + error + QLatin1Char(')'));
            return false;
        }
        previous = entry.hash;
        ++result.entries;
        if (progress)
            progress(result.entries, total);
    }
    result.head = previous;
    return true;
}

bool TArchive::verify_rows(TVerification& result) {
    QString error;
    // Every reading and report is bound by an entry: a row added behind the trail's back shows too.
    std::set<QString> bound;
    TStatement subjects(database(), QStringLiteral("SELECT subject FROM audit_entry"));
    if (!subjects.run(&error)) {
        result.problem = error;
        return false;
    }
    while (subjects.query().next())
        bound.insert(subjects.query().value(0).toString());
    for (const char* table : {"reading", "report"}) {
        TStatement rows(database(), QStringLiteral("SELECT id, uid FROM %1 ORDER BY id").arg(QLatin1String(table)));
        if (!rows.run(&error)) {
            result.problem = error;
            return false;
        }
        while (rows.query().next())
            if (!bound.count(QLatin1String(table) + QLatin1Char(':') + rows.query().value(1).toString())) {
                result.problem = QStringLiteral("%1 %2 is bound by no entry of the audit trail")
                                     .arg(QLatin1String(table))
                                     .arg(rows.query().value(0).toLongLong());
                return false;
            }
    }
    // Every kept record is what its SHA-256 says, and every kept report carries its key.
    TStatement records(database(), QStringLiteral("SELECT sha256, kind, bytes FROM content ORDER BY sha256"));
    if (!records.run(&error)) {
        result.problem = error;
        return false;
    }
    while (records.query().next()) {
        const QSqlQuery& q = records.query();
        const QByteArray bytes = q.value(2).toByteArray();
        if (sha256_hex(bytes) != q.value(0).toString()) {
            result.problem = QStringLiteral("the kept %1 %2 was changed").arg(q.value(1).toString(), q.value(0).toString());
            return false;
        }
        if (q.value(1).toString() == QLatin1String("pdf") &&
            verify_validation_key(std::span(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                            std::size_t(bytes.size()))) != TValidation::Valid) {
            result.problem = QStringLiteral("the kept report %1 does not carry its validation key").arg(q.value(0).toString());
            return false;
        }
    }
    return true;
}

QString append_only_role_sql(const QString& role) {
    const QString tables = QStringLiteral("schema_version, content, reading, trip, reading_trip, report, audit_entry");
    return QStringLiteral(
               "-- Run as the archive's owner, once a run of the program as that owner has made the archive.\n"
               "-- \"%1\" may read and append, never update or delete: what is kept stays as it was kept.\n"
               "CREATE ROLE \"%1\" LOGIN;\n"
               "DO $$ BEGIN EXECUTE format('GRANT CONNECT ON DATABASE %I TO %I', current_database(), '%1'); END $$;\n"
               "GRANT USAGE ON SCHEMA public TO \"%1\";\n"
               "REVOKE ALL ON %2 FROM \"%1\";\n"
               "GRANT SELECT, INSERT ON %2 TO \"%1\";\n"
               "-- Then give the role a password (\\password %1 in psql); stations keep it in ~/.pgpass.\n")
        .arg(role, tables);
}

} // namespace qm
