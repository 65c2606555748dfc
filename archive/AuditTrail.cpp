// The audit trail of the archive: entries chained by SHA-256, each binding the rows whose bound_by is its
// subject, and the walk that proves nothing was altered, added or removed.
#include "archive/Archive.h"
#include "archive/ArchiveRows.h"
#include "archive/Signatures.h"
#include "archive/SqlStatement.h"
#include "report/ValidationKey.h"

#include <QDateTime>
#include <QSqlRecord>
#include <pwd.h>
#include <unistd.h>

namespace qm {
namespace sql {

// Appends one value in the typed canonical form: a one-letter tag, the byte length of the text, a
// colon, the text and a semicolon. E.g. integer 42 gives "i2:42;", the text "ab" gives "t2:ab;"
// and NULL gives just "n;". Changing any byte of this form changes every form-3 hash and makes
// verification fail.
void put_typed(QByteArray& out, const QVariant& value) {
    if (value.isNull()) {
        out += "n;";
        return;
    }
    char tag = 't';
    QByteArray text;
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        // Bool and every integer width share tag i and are written as a decimal 64-bit number, so
        // true hashes like the integer 1.
        tag = 'i';
        text = QByteArray::number(value.toLongLong());
        break;
    case QMetaType::Float:
    case QMetaType::Double:
        tag = 'r';
        // Seventeen significant digits let a double be written so that reading it back gives the
        // same value.
        text = QByteArray::number(value.toDouble(), 'g', 17);
        break;
    case QMetaType::QByteArray:
        tag = 'b';
        text = value.toByteArray();
        break;
    default:
        // Every other type, dates included, is hashed as its text in UTF-8 under tag t.
        text = value.toString().toUtf8();
        break;
    }
    out += tag;
    out += QByteArray::number(text.size());
    out += ':';
    out += text;
    out += ';';
}

} // namespace sql

namespace {

using namespace sql;

// --- The old canonical form (entries written before version 3), kept to check their hashes. ---

void put_untyped(QByteArray& out, const QVariant& value) {
    // Writes only length, colon, text and semicolon without a tag; bytes are written as hex and a
    // NULL value as empty text.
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

// Hashes the previous hash, a bar and fourteen fields in this fixed order; recorded_at and db_user
// are not part of this form. Reordering the list would make every stored form-2 entry fail its
// check.
QString chain_hash_2(const TArchive::TAuditRow& e) {
    QByteArray out;
    for (const QVariant& v :
         {QVariant(qint64(e.at)), QVariant(e.os_user), QVariant(e.full_name), QVariant(e.host),
          QVariant(e.program_version), QVariant(e.serial), QVariant(e.action), QVariant(e.field),
          QVariant(e.old_value), QVariant(e.new_value), QVariant(e.reason), QVariant(e.accepted ? 1 : 0),
          QVariant(e.subject), QVariant(e.digest)})
        put_untyped(out, v);
    return sha256_hex(e.prev_hash.toLatin1() + '|' + out);
}

// --- The canonical form of version 3: each value with its type, so that a number kept as text, bytes kept
// as text or NULL kept as '' no longer hash alike. The archive's functions on PostgreSQL build the same. ---

// The hashed fields of an entry of the new form, in order: at, recorded_at, db_user, os_user, full_name,
// host, program_version, serial, action, field, old_value, new_value, reason, accepted, subject, digest.
constexpr int kHashedCount = 16;

// values must point to kHashedCount values in the order listed above; verify_chain passes a
// pointer into a row read with kAuditColumns, whose columns 2 to 17 are exactly those.
QString chain_hash_3(const QString& prev_hash, const QVariant* values) {
    QByteArray out = "qm3|" + prev_hash.toUtf8() + '|';
    for (int i = 0; i < kHashedCount; ++i)
        put_typed(out, values[i]);
    return sha256_hex(out);
}

// A text as it is bound: never NULL (see TStatement::bind).
QVariant text(const QString& value) {
    // A null QString is hashed as "t0:;", the same as the empty text the column holds once bound,
    // so appending and verifying agree.
    return QVariant(value.isNull() ? QStringLiteral("") : value);
}

// Who this process runs as: the user SQLite's archive records beside what an item says.
QString process_user() {
    // Looked up once per process with the reentrant call; when the effective uid has no passwd
    // entry or the lookup fails, the uid number itself is used.
    static const QString name = [] {
        std::vector<char> buffer(16384);
        passwd entry{};
        passwd* found = nullptr;
        if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
            return QString::fromLocal8Bit(found->pw_name);
        return QString::number(geteuid());
    }();
    return name;
}

// The tables whose rows entries bind, in the order a digest takes them; each row's key columns come first.
struct TBoundTable {
    // The table name, the columns a digest takes in order (key columns first), and the ORDER BY
    // key.
    const char* name;
    const char* columns;
    const char* key;
    // How many leading columns form the key; must match the number of columns in key, e.g. 2 for
    // reading_trip, since cursors resume after that many values.
    int keys;
    // Tables newer than a given schema version are left out of subject_digest for that version.
    int since = 3; // the schema version that made it
};
const std::vector<TBoundTable>& bound_tables() {
    // Both subject_digest and verify_bindings walk the tables in this order, so reordering them or
    // their columns changes every digest and breaks verification of existing entries.
    static const std::vector<TBoundTable> tables = {
        {"content", "sha256, kind, size", "sha256", 1},
        {"reading",
         "id, uid, serial, usb_serial, firmware, hardware, record_kind, info_sha256, record_sha256, os_user, "
         "full_name, host, program_version, origin, read_at",
         "id", 1},
        {"trip",
         "id, serial, number, start_time, end_time, settings, points, t_min, t_max, t_mean, mkt, violated, "
         "record_kind, usb_serial, info_sha256, record_sha256, read_by, read_by_name, host, origin, read_at",
         "id", 1},
        {"reading_trip", "reading_id, trip_id, number", "reading_id, trip_id", 2},
        {"report",
         "id, uid, trip_id, number, variant, validation_key, pdf_sha256, os_user, full_name, host, "
         "program_version, origin, made_at, destination",
         "id", 1},
        {"product", "id, name, version, label_low, label_high, bands, reference, made_at", "id", 1, 4},
        {"shipment", "id, identifier, product, made_at", "id", 1, 4},
        {"shipment_trip", "id, shipment_id, trip_id, generation, change, at", "id", 1, 4},
        {"signature",
         "id, shipment_id, os_user, full_name, signed_at, utc_offset, meaning, decision, comment, "
         "product_version, evidence_sha256",
         "id", 1, 5},
    };
    return tables;
}

// A marker "T", the table name and ";" then each column from index from, typed; verify_bindings
// passes 1 to skip the bound_by column it selects first, subject_digest passes 0 since it does not
// select it.
void put_row(QByteArray& out, const char* table, const std::vector<QVariant>& row, std::size_t from) {
    out += 'T';
    out += table;
    out += ';';
    for (std::size_t c = from; c < row.size(); ++c)
        put_typed(out, row[c]);
}

// Joins the key columns that follow from with "/", e.g. a reading_trip row (subject, 7, 12) with
// from 1 and keys 2 gives "7/12".
QString key_text(const std::vector<QVariant>& row, std::size_t from, int keys) {
    QStringList parts;
    for (int k = 0; k < keys; ++k)
        parts << row[from + std::size_t(k)].toString();
    return parts.join(QLatin1Char('/'));
}

// Reads a query's rows in batches, each batch starting after the last row's key (its first `keys` columns),
// so that memory stays bounded and the server is asked once per batch, never once per row.
class TBatchCursor {
public:
    // first selects the opening batch; next must take the previous batch's last key as its only
    // bound values, one per key column.
    TBatchCursor(const QSqlDatabase& db, const QString& first, const QString& next, int keys, int batch)
        : first_(db, first)
        , next_(db, next)
        , keys_(keys)
        , batch_(batch) {}

    // The next row; false at the end, or on a failure (then `error` says why).
    bool advance(QString* error) {
        // Moves within the current batch first; a new query is run only when the batch is used up.
        if (++pos_ < count_)
            return true;
        // A batch shorter than batch_ was the last one, so no further query is needed.
        if (exhausted_)
            return false;
        pos_ = 0;
        count_ = 0;
        // The first call runs first_; every later one runs next_ bound to the last key of the
        // previous batch.
        TStatement& statement = started_ ? next_ : first_;
        if (started_)
            statement.rebind(last_key_);
        started_ = true;
        if (!statement.run(error))
            return false;
        QSqlQuery& q = statement.query();
        const std::size_t columns = std::size_t(q.record().count());
        // The rows' storage is kept from batch to batch.
        while (q.next()) {
            // Rows once grown are reused by later batches; count_, not rows_.size(), says how many
            // hold the current batch.
            if (count_ == rows_.size())
                rows_.emplace_back(columns);
            std::vector<QVariant>& row = rows_[count_++];
            row.resize(columns);
            for (std::size_t c = 0; c < columns; ++c)
                row[c] = q.value(int(c));
        }
        q.finish();
        // A full batch may still be the last; then the next refill returns no rows and ends the
        // walk. E.g. 8000 entries with batch 4000 take two full batches and one empty third query.
        exhausted_ = int(count_) < batch_;
        // No rows means the end, with error left untouched, so callers tell end from failure by
        // whether error is empty.
        if (count_ == 0)
            return false;
        last_key_.clear();
        // The last row's first keys_ columns become the point the next batch resumes after.
        for (int k = 0; k < keys_; ++k)
            last_key_ << rows_[count_ - 1][std::size_t(k)];
        return true;
    }
    // Valid only after advance has returned true.
    const std::vector<QVariant>& row() const { return rows_[pos_]; }

private:
    TStatement first_;
    TStatement next_;
    int keys_;
    int batch_;
    bool started_ = false;
    bool exhausted_ = false;
    std::vector<std::vector<QVariant>> rows_;
    std::size_t count_ = 0;
    std::size_t pos_ = 0;
    QVariantList last_key_;
};

// "(a, b) > (?, ?)" for a key of columns.
QString after(const QString& columns) {
    const int count = int(columns.count(QLatin1Char(','))) + 1;
    QStringList marks;
    for (int i = 0; i < count; ++i)
        marks << QStringLiteral("?");
    return QStringLiteral("(%1) > (%2)").arg(columns, marks.join(QStringLiteral(", ")));
}

// Rows per query for entries, table rows and shipments.
constexpr int kBatch = 4000;
constexpr int kContentBatch = 16; // contents are up to a log image each

} // namespace

namespace sql {

// Column order is a contract: audit_row and verify_chain read by position, and columns 2 to 17 are
// the sixteen hashed values in the order chain_hash_3 takes them.
const char kAuditColumns[] =
    "id, form, at, recorded_at, db_user, os_user, full_name, host, program_version, "
    "serial, action, field, old_value, new_value, reason, accepted, subject, digest, "
    "prev_hash, hash";

// Reads a row selected with kAuditColumns by position; a NULL text column comes back as an empty
// string.
TArchive::TAuditRow audit_row(const QSqlQuery& q) {
    TArchive::TAuditRow r;
    r.id = q.value(0).toLongLong();
    r.form = q.value(1).toInt();
    r.at = q.value(2).toLongLong();
    r.recorded_at = q.value(3).toLongLong();
    r.db_user = q.value(4).toString();
    r.os_user = q.value(5).toString();
    r.full_name = q.value(6).toString();
    r.host = q.value(7).toString();
    r.program_version = q.value(8).toString();
    r.serial = q.value(9).toString();
    r.action = q.value(10).toString();
    r.field = q.value(11).toString();
    r.old_value = q.value(12).toString();
    r.new_value = q.value(13).toString();
    r.reason = q.value(14).toString();
    r.accepted = q.value(15).toInt() != 0;
    r.subject = q.value(16).toString();
    r.digest = q.value(17).toString();
    r.prev_hash = q.value(18).toString();
    r.hash = q.value(19).toString();
    return r;
}

} // namespace sql

QString audit_hash(const TArchive::TAuditRow& e) {
    // Form-2 entries are hashed the old way; every other form is hashed as form 3, with null texts
    // bound as empty.
    if (e.form == 2)
        return chain_hash_2(e);
    const QVariant values[kHashedCount] = {QVariant(qint64(e.at)),  QVariant(qint64(e.recorded_at)),
                                           text(e.db_user),         text(e.os_user),
                                           text(e.full_name),       text(e.host),
                                           text(e.program_version), text(e.serial),
                                           text(e.action),          text(e.field),
                                           text(e.old_value),       text(e.new_value),
                                           text(e.reason),          QVariant(e.accepted ? 1 : 0),
                                           text(e.subject),         text(e.digest)};
    return chain_hash_3(e.prev_hash, values);
}

// Concatenates every row whose bound_by is the subject, table by table in bound_tables order and
// by key within a table, and hashes it all; a subject with no rows gets the hash of empty input.
// The first failed query ends it with nullopt.
std::optional<QString> TArchive::subject_digest(const QString& subject, QString* error, int version) {
    QByteArray out;
    for (const TBoundTable& table : bound_tables()) {
        // E.g. version 3 leaves out product, shipment, shipment_trip and signature.
        if (table.since > version)
            continue;
        TStatement select(database(), QStringLiteral("SELECT %1 FROM %2 WHERE bound_by = ? ORDER BY %3")
                                          .arg(QLatin1String(table.columns), QLatin1String(table.name),
                                               QLatin1String(table.key)));
        select.bind(subject);
        if (!select.run(error))
            return std::nullopt;
        QSqlQuery& q = select.query();
        const int columns = q.record().count();
        std::vector<QVariant> row(static_cast<std::size_t>(columns));
        while (q.next()) {
            for (int c = 0; c < columns; ++c)
                row[std::size_t(c)] = q.value(c);
            put_row(out, table.name, row, 0);
        }
    }
    return sha256_hex(out);
}

bool TArchive::append_entry(TAuditRow entry, QString* error) {
    // On PostgreSQL the server function computes the hash and records time and user; success needs
    // the call to run and return a row.
    if (postgres()) {
        // The server reads the head, computes the hash and records who and when, under the trail's lock.
        TStatement append(database(),
                          QStringLiteral("SELECT qm_append(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        append.bind(qint64(entry.at)).bind(entry.os_user).bind(entry.full_name).bind(entry.host);
        append.bind(entry.program_version).bind(entry.serial).bind(entry.action).bind(entry.field);
        append.bind(entry.old_value).bind(entry.new_value).bind(entry.reason).bind(entry.accepted ? 1 : 0);
        append.bind(entry.subject).bind(entry.digest);
        return append.run(error) && append.query().next();
    }
    // SQLite's write lock, taken when the transaction began, makes writers take turns.
    const auto last = head(error);
    if (!last)
        return false;
    // Every field the hash covers is set before audit_hash runs, so the stored hash equals what
    // verify_chain later computes from the stored row.
    entry.form = 3;
    entry.prev_hash = *last;
    entry.recorded_at = QDateTime::currentSecsSinceEpoch();
    entry.db_user = process_user();
    entry.hash = audit_hash(entry);
    TStatement insert(database(),
                      QStringLiteral("INSERT INTO audit_entry (form, at, recorded_at, db_user, os_user, "
                                     "full_name, host, program_version, serial, action, field, "
                                     "old_value, new_value, reason, accepted, subject, digest, "
                                     "prev_hash, hash) "
                                     "VALUES (3, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    insert.bind(qint64(entry.at)).bind(qint64(entry.recorded_at)).bind(entry.db_user).bind(entry.os_user);
    insert.bind(entry.full_name).bind(entry.host).bind(entry.program_version).bind(entry.serial);
    insert.bind(entry.action)
        .bind(entry.field)
        .bind(entry.old_value)
        .bind(entry.new_value)
        .bind(entry.reason);
    insert.bind(entry.accepted ? 1 : 0).bind(entry.subject).bind(entry.digest).bind(entry.prev_hash);
    insert.bind(entry.hash);
    return insert.run(error);
}

bool TArchive::bind_existing_rows(QString* error) {
    // Every row an older archive holds gets the one entry that binds it in the new form.
    QStringList parts;
    // Only the tables schema version 3 has; the UNION drops repeated bound_by values, so each
    // subject is bound once.
    for (const TBoundTable& table : bound_tables())
        if (table.since <= 3)
            parts << QStringLiteral("SELECT bound_by FROM %1").arg(QLatin1String(table.name));
    TStatement select(database(), parts.join(QStringLiteral(" UNION ")) + QStringLiteral(" ORDER BY 1"));
    if (!select.run(error))
        return false;
    QStringList subjects;
    while (select.query().next())
        subjects << select.query().value(0).toString();
    // One envelope for the whole run, so all entries it appends share time, user, host and program
    // version.
    const TArchiveEnvelope e = make_envelope(QStringLiteral("archive"));
    for (const QString& subject : subjects) {
        TAuditRow entry;
        entry.at = e.at;
        entry.os_user = e.os_user;
        entry.full_name = e.full_name;
        entry.host = e.host;
        entry.program_version = e.program_version;
        // The action is the part of the subject before the first colon, e.g. "trip:5" gives
        // "trip"; a subject without a colon is used whole.
        entry.action = subject.section(QLatin1Char(':'), 0, 0);
        entry.field = QStringLiteral("bound at migration");
        entry.accepted = true;
        entry.subject = subject;
        // Digest as of version 3, matching the tables the subjects were gathered from.
        const auto digest = subject_digest(subject, error, 3);
        if (!digest)
            return false;
        entry.digest = *digest;
        if (!append_entry(entry, error))
            return false;
    }
    return true;
}

std::optional<QString> TArchive::head(QString* error) {
    TStatement select(database(), QStringLiteral("SELECT hash FROM audit_entry ORDER BY id DESC LIMIT 1"));
    if (!select.run(error))
        return std::nullopt;
    // An empty trail gives an empty text, not nullopt; nullopt means the query failed.
    return select.query().next() ? select.query().value(0).toString() : QString();
}

// The count is taken in the same statement as the newest entry, so both describe one moment.
std::optional<TArchive::THead> TArchive::head_info(QString* error) {
    TStatement select(database(),
                      QStringLiteral("SELECT hash, at, recorded_at, (SELECT COUNT(*) FROM audit_entry) "
                                     "FROM audit_entry ORDER BY id DESC LIMIT 1"));
    if (!select.run(error))
        return std::nullopt;
    THead head;
    if (select.query().next()) {
        const QSqlQuery& q = select.query();
        // The newest hash, the count, then the newest entry's at and recorded_at; with no entries
        // a default THead is returned.
        head = {q.value(0).toString(), q.value(3).toLongLong(), q.value(1).toLongLong(),
                q.value(2).toLongLong()};
    }
    return head;
}

std::optional<std::vector<TArchive::TAuditRow>> TArchive::audit(const TAuditFilter& filter, QString* error) {
    std::vector<TAuditRow> rows;
    // Collects each entry the filter lets through, in the order each_audit_entry gives them; any
    // failure discards all.
    if (!each_audit_entry(
            filter, [&](const TAuditRow& row) { rows.push_back(row); }, error))
        return std::nullopt;
    return rows;
}

// Runs the five checks in order inside one read-only transaction, stopping at the first that
// fails; intact is true only if all hold, and problem names the first that did not.
TArchive::TVerification TArchive::verify(const TProgress& progress, const QString& expected_head) {
    TVerification result;
    if (!is_open()) {
        result.problem = QStringLiteral("the archive is not open");
        return result;
    }
    // One moment of the archive for every statement, whatever stations write meanwhile.
    transaction_ended();
    QString error;
    // On PostgreSQL, REPEATABLE READ READ ONLY makes every check see one snapshot; on SQLite a
    // plain BEGIN opens the transaction the checks share.
    if (!run_plain(database(), postgres() ? "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY" : "BEGIN",
                   &error)) {
        result.problem = error;
        transaction_ended();
        return result;
    }
    result.intact = verify_chain(result, progress, expected_head) && verify_bindings(result) &&
                    verify_contents(result) && verify_references(result) && verify_signatures(result);
    QString ignored;
    // Nothing was written, so the transaction is rolled back and its result ignored.
    run_plain(database(), "ROLLBACK", &ignored);
    transaction_ended();
    return result;
}

// Walks the entries by id: each must name the hash of the entry before it (the first names empty
// text), and its own hash must recompute from its stored values.
bool TArchive::verify_chain(TVerification& result, const TProgress& progress, const QString& expected_head) {
    QString error;
    int64_t total = 0;
    // The total is counted only for a progress callback to show.
    if (progress) {
        TStatement count(database(), QStringLiteral("SELECT COUNT(*) FROM audit_entry"));
        if (!count.run(&error) || !count.query().next()) {
            result.problem = error;
            return false;
        }
        total = count.query().value(0).toLongLong();
    }
    const QString columns = QLatin1String(kAuditColumns);
    TBatchCursor entries(
        database(),
        QStringLiteral("SELECT %1 FROM audit_entry ORDER BY id LIMIT %2").arg(columns).arg(kBatch),
        QStringLiteral("SELECT %1 FROM audit_entry WHERE id > ? ORDER BY id LIMIT %2")
            .arg(columns)
            .arg(kBatch),
        1, kBatch);
    QString previous;
    bool newer_form_seen = false;
    // advance sets error on a failed query; the loop end alone does not tell end from failure,
    // which is checked after the loop.
    while (entries.advance(&error)) {
        const std::vector<QVariant>& v = entries.row();
        const int64_t id = v[0].toLongLong();
        const int form = v[1].toInt();
        const QString subject = v[16].toString();
        // Named only when it does not hold: a million entries need no million texts.
        const auto where = [&] {
            return QStringLiteral("entry %1 (%2 %3)").arg(id).arg(v[10].toString(), subject);
        };
        if (v[18].toString() != previous) {
            result.problem =
                QStringLiteral("%1 does not follow the entry before it: an entry was removed, added, "
                               "reordered or changed")
                    .arg(where());
            return false;
        }
        QString hash;
        if (form == 3) {
            newer_form_seen = true;
            hash = chain_hash_3(previous, &v[2]);
        } else if (form == 2 && !newer_form_seen) {
            TAuditRow old;
            old.at = v[2].toLongLong();
            old.os_user = v[5].toString();
            old.full_name = v[6].toString();
            old.host = v[7].toString();
            old.program_version = v[8].toString();
            old.serial = v[9].toString();
            old.action = v[10].toString();
            old.field = v[11].toString();
            old.old_value = v[12].toString();
            old.new_value = v[13].toString();
            old.reason = v[14].toString();
            old.accepted = v[15].toInt() != 0;
            old.subject = subject;
            old.digest = v[17].toString();
            old.prev_hash = previous;
            // The old hash covers only these fourteen fields, so recorded_at and db_user of a
            // form-2 row are not checked here.
            hash = chain_hash_2(old);
        } else {
            result.problem =
                QStringLiteral("%1 is of a form no entry at that place has: it was changed").arg(where());
            return false;
        }
        if (hash != v[19].toString()) {
            result.problem = QStringLiteral("%1 was changed: its hash does not hold").arg(where());
            return false;
        }
        previous = hash;
        ++result.entries;
        // Counts the entries after the expected head once it is found; e.g. an expected head at
        // entry 10 of 15 leaves after_expected 5.
        if (result.expected_found)
            ++result.after_expected;
        else if (!expected_head.isEmpty() && hash == expected_head)
            result.expected_found = true;
        if (progress)
            progress(result.entries, total);
    }
    if (!error.isEmpty()) {
        result.problem = error;
        return false;
    }
    // The last hash, or empty text for an empty trail.
    result.head = previous;
    // An expected head that never appeared means the chain does not contain it.
    if (!expected_head.isEmpty() && !result.expected_found) {
        result.problem =
            QStringLiteral("the head %1 is no entry of the chain: entries were removed, or the chain "
                           "was computed anew")
                .arg(expected_head);
        return false;
    }
    return true;
}

bool TArchive::verify_bindings(TVerification& result) {
    // Entries of the new form in the order of their subjects, merged with each table's rows in the order of
    // the subject that binds them: each entry's digest is recomputed from exactly its rows, and a row whose
    // subject no entry has shows where it falls.
    QString error;
    TBatchCursor entries(
        database(),
        QStringLiteral("SELECT subject, id, action, digest FROM audit_entry WHERE form = 3 "
                       "ORDER BY subject, id LIMIT %1")
            .arg(kBatch),
        QStringLiteral("SELECT subject, id, action, digest FROM audit_entry WHERE form = 3 AND "
                       "(subject, id) > (?, ?) ORDER BY subject, id LIMIT %1")
            .arg(kBatch),
        2, kBatch);
    // One cursor per bound table, each ordered by bound_by then key, so its rows come in the same
    // subject order as the entries.
    std::vector<std::unique_ptr<TBatchCursor>> rows;
    std::vector<bool> more;
    for (const TBoundTable& table : bound_tables()) {
        const QString key = QStringLiteral("bound_by, ") + QLatin1String(table.key);
        const QString select = QStringLiteral("SELECT bound_by, %1 FROM %2")
                                   .arg(QLatin1String(table.columns), QLatin1String(table.name));
        rows.push_back(std::make_unique<TBatchCursor>(
            database(), QStringLiteral("%1 ORDER BY %2 LIMIT %3").arg(select, key).arg(kBatch),
            QStringLiteral("%1 WHERE %2 ORDER BY %3 LIMIT %4").arg(select, after(key), key).arg(kBatch),
            1 + table.keys, kBatch));
        // Each cursor is primed once; more[t] says whether it holds a current row.
        more.push_back(rows.back()->advance(&error));
        if (!error.isEmpty()) {
            result.problem = error;
            return false;
        }
    }
    // Names the table, the row's key after its bound_by column and the subject it claims.
    const auto unbound = [&](std::size_t t) {
        const TBoundTable& table = bound_tables()[t];
        result.problem = QStringLiteral("%1 row %2 is bound by no entry of the audit trail (it names %3)")
                             .arg(QLatin1String(table.name), key_text(rows[t]->row(), 1, table.keys),
                                  rows[t]->row()[0].toString());
        return false;
    };
    QByteArray previous_subject;
    int64_t previous_id = 0;
    bool first = true;
    while (entries.advance(&error)) {
        const std::vector<QVariant>& e = entries.row();
        const QByteArray subject = e[0].toString().toUtf8();
        const int64_t id = e[1].toLongLong();
        // Entries come ordered by subject then id, so two entries binding one subject are
        // neighbours.
        if (!first && subject == previous_subject) {
            result.problem = QStringLiteral("entries %1 and %2 both bind %3: a subject is bound by one entry")
                                 .arg(previous_id)
                                 .arg(id)
                                 .arg(e[0].toString());
            return false;
        }
        QByteArray canonical;
        for (std::size_t t = 0; t < rows.size(); ++t) {
            // Takes this table's rows up to this subject: a smaller bound_by belongs to no entry,
            // a larger one waits for a later entry.
            while (more[t]) {
                const QByteArray bound_by = rows[t]->row()[0].toString().toUtf8();
                if (bound_by > subject)
                    break;
                if (bound_by < subject)
                    return unbound(t);
                // From 1, skipping bound_by, so the bytes match what subject_digest built from the
                // same tables and columns in the same order.
                put_row(canonical, bound_tables()[t].name, rows[t]->row(), 1);
                more[t] = rows[t]->advance(&error);
            }
            if (!error.isEmpty()) {
                result.problem = error;
                return false;
            }
        }
        // The digest stored in the entry must equal the hash of exactly the rows found for its
        // subject.
        if (sha256_hex(canonical) != e[3].toString()) {
            result.problem = QStringLiteral("entry %1 (%2 %3): what it binds was changed, added or removed")
                                 .arg(id)
                                 .arg(e[2].toString(), e[0].toString());
            return false;
        }
        previous_subject = subject;
        previous_id = id;
        first = false;
    }
    if (!error.isEmpty()) {
        result.problem = error;
        return false;
    }
    // Rows left over after the last entry name subjects beyond every entry.
    for (std::size_t t = 0; t < rows.size(); ++t)
        if (more[t])
            return unbound(t);
    return true;
}

bool TArchive::verify_contents(TVerification& result) {
    // Every content is what its SHA-256 and size say, and every kept report carries its key.
    QString error;
    // Batches of kContentBatch, since a content holds whole bytes in memory.
    const QString select = QStringLiteral("SELECT sha256, kind, size, bytes FROM content");
    TBatchCursor contents(
        database(), QStringLiteral("%1 ORDER BY sha256 LIMIT %2").arg(select).arg(kContentBatch),
        QStringLiteral("%1 WHERE sha256 > ? ORDER BY sha256 LIMIT %2").arg(select).arg(kContentBatch), 1,
        kContentBatch);
    while (contents.advance(&error)) {
        const std::vector<QVariant>& c = contents.row();
        const QString sha = c[0].toString();
        const QString kind = c[1].toString();
        const QByteArray bytes = c[3].toByteArray();
        // A value not kept as bytes fails even if its text would hash right.
        if (c[3].typeId() != QMetaType::QByteArray || sha256_hex(bytes) != sha) {
            result.problem =
                QStringLiteral("the kept %1 %2 was changed: its bytes are not what its SHA-256 says")
                    .arg(kind, sha);
            return false;
        }
        // Checked after the hash, so the size column is compared with bytes already known to
        // match.
        if (c[2].toLongLong() != bytes.size()) {
            result.problem = QStringLiteral("the kept %1 %2 says it has %3 bytes but has %4")
                                 .arg(kind, sha)
                                 .arg(c[2].toLongLong())
                                 .arg(bytes.size());
            return false;
        }
        // Only contents of kind "pdf" must carry a valid validation key.
        if (kind == QLatin1String("pdf") &&
            verify_validation_key(std::span(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                            std::size_t(bytes.size()))) != TValidation::Valid) {
            result.problem = QStringLiteral("the kept report %1 does not carry its validation key").arg(sha);
            return false;
        }
    }
    if (!error.isEmpty()) {
        result.problem = error;
        return false;
    }
    return true;
}

bool TArchive::verify_references(TVerification& result) {
    // Whatever a row names is there, each asked of the whole table at once.
    struct TCheck {
        const char* sql;
        const char* said;
    };
    // Each query names the rows that break one rule; only the first offending value is reported.
    static const TCheck checks[] = {
        {"SELECT r.id FROM reading r LEFT JOIN content c ON c.sha256 = r.info_sha256 WHERE r.info_sha256 IS "
         "NOT "
         "NULL AND c.sha256 IS NULL",
         "reading %1 names an information record that is not kept"},
        {"SELECT r.id FROM reading r LEFT JOIN content c ON c.sha256 = r.record_sha256 WHERE r.record_sha256 "
         "IS "
         "NOT NULL AND c.sha256 IS NULL",
         "reading %1 names an original record that is not kept"},
        {"SELECT t.id FROM trip t LEFT JOIN content c ON c.sha256 = t.info_sha256 WHERE t.info_sha256 IS NOT "
         "NULL AND c.sha256 IS NULL",
         "trip %1 names an information record that is not kept"},
        {"SELECT t.id FROM trip t LEFT JOIN content c ON c.sha256 = t.record_sha256 WHERE t.record_sha256 IS "
         "NOT "
         "NULL AND c.sha256 IS NULL",
         "trip %1 names an original record that is not kept"},
        {"SELECT r.id FROM report r LEFT JOIN content c ON c.sha256 = r.pdf_sha256 WHERE c.sha256 IS NULL",
         "report %1 names a PDF that is not kept"},
        {"SELECT r.id FROM report r LEFT JOIN trip t ON t.id = r.trip_id WHERE t.id IS NULL",
         "report %1 names a trip that is not kept"},
        {"SELECT l.reading_id FROM reading_trip l LEFT JOIN reading r ON r.id = l.reading_id WHERE r.id IS "
         "NULL",
         "a link names reading %1, which is not kept"},
        {"SELECT l.trip_id FROM reading_trip l LEFT JOIN trip t ON t.id = l.trip_id WHERE t.id IS NULL",
         "a link names trip %1, which is not kept"},
        {"SELECT sha256 FROM content WHERE bound_by IS NULL", "content %1 is bound by no entry"},
        {"SELECT id FROM reading WHERE bound_by IS NULL", "reading %1 is bound by no entry"},
        {"SELECT id FROM trip WHERE bound_by IS NULL", "trip %1 is bound by no entry"},
        {"SELECT trip_id FROM reading_trip WHERE bound_by IS NULL", "a link to trip %1 is bound by no entry"},
        {"SELECT id FROM report WHERE bound_by IS NULL", "report %1 is bound by no entry"},
        {"SELECT s.id FROM shipment_trip s LEFT JOIN shipment h ON h.id = s.shipment_id WHERE h.id IS NULL",
         "a shipment's trip %1 names a shipment that is not kept"},
        {"SELECT s.trip_id FROM shipment_trip s LEFT JOIN trip t ON t.id = s.trip_id WHERE t.id IS NULL",
         "a shipment names trip %1, which is not kept"},
        {"SELECT g.id FROM signature g LEFT JOIN shipment h ON h.id = g.shipment_id WHERE h.id IS NULL",
         "signature %1 names a shipment that is not kept"},
    };
    QString error;
    for (const TCheck& check : checks) {
        // LIMIT 1 suffices, since one row is enough to fail.
        TStatement select(database(), QString::fromLatin1(check.sql) + QStringLiteral(" LIMIT 1"));
        if (!select.run(&error)) {
            result.problem = error;
            return false;
        }
        if (select.query().next()) {
            result.problem = QString::fromLatin1(check.said).arg(select.query().value(0).toString());
            return false;
        }
    }
    if (!postgres()) {
        // A table that is no longer STRICT could hold a value of another type than it was kept with.
        TStatement loose(database(),
                         QStringLiteral("SELECT name FROM pragma_table_list WHERE schema = 'main' AND "
                                        "strict = 0 AND name IN ('content', 'reading', 'trip', "
                                        "'reading_trip', 'report', 'audit_entry', 'product', "
                                        "'shipment', 'shipment_trip', 'signature')"));
        if (!loose.run(&error)) {
            result.problem = error;
            return false;
        }
        if (loose.query().next()) {
            result.problem = QStringLiteral("table %1 was made anew without its types")
                                 .arg(loose.query().value(0).toString());
            return false;
        }
    }
    return true;
}

bool TArchive::verify_signatures(TVerification& result) {
    // Each shipment's signatures that still count (the newest and those before it on the same evidence; a
    // later signature on other evidence supersedes the ones before it) must have signed what the archive
    // holds now, recomputed in this same snapshot. Shipments are taken in batches; one shipment's
    // signatures and evidence at a time.
    QString error;
    const QString select =
        QStringLiteral("SELECT h.id, h.identifier FROM shipment h WHERE EXISTS (SELECT 1 FROM signature g "
                       "WHERE g.shipment_id = h.id)");
    // Only shipments with at least one signature, so kept below is never empty.
    TBatchCursor shipments(database(), QStringLiteral("%1 ORDER BY h.id LIMIT %2").arg(select).arg(kBatch),
                           QStringLiteral("%1 AND h.id > ? ORDER BY h.id LIMIT %2").arg(select).arg(kBatch),
                           1, kBatch);
    struct TSigned {
        QString user;
        int64_t at = 0;
        QString evidence;
        int product_version = 0;
        int64_t entry = 0;
        QString serial;
    };
    while (shipments.advance(&error)) {
        const int64_t shipment = shipments.row()[0].toLongLong();
        const QString identifier = shipments.row()[1].toString();
        // Signatures come in the order of the entries that bind them, so the last one is the
        // newest in the trail; a signature no entry binds gets an empty serial.
        TStatement signatures(
            database(), QStringLiteral("SELECT g.os_user, g.signed_at, g.evidence_sha256, "
                                       "g.product_version, a.id, a.serial FROM signature g LEFT JOIN "
                                       "audit_entry a ON a.subject = g.bound_by WHERE g.shipment_id = ? "
                                       "ORDER BY a.id, g.id"));
        if (!signatures.bind(qint64(shipment)).run(&error)) {
            result.problem = error;
            return false;
        }
        std::vector<TSigned> kept;
        while (signatures.query().next()) {
            const QSqlQuery& q = signatures.query();
            kept.push_back({q.value(0).toString(), q.value(1).toLongLong(), q.value(2).toString(),
                            q.value(3).toInt(), q.value(4).toLongLong(), q.value(5).toString()});
        }
        const auto said = [&](const TSigned& s) {
            return QStringLiteral("shipment %1: the signature of %2 at %3")
                .arg(identifier, s.user, iso_utc(s.at));
        };
        for (const TSigned& s : kept) {
            // The entry that binds a signature names the shipment it was made on.
            if (s.serial != identifier) {
                result.problem = QStringLiteral("%1 was made on shipment %2: it was moved or copied here")
                                     .arg(said(s), s.serial);
                return false;
            }
        }
        std::size_t from = kept.size();
        // Walks back over the newest signatures on the same evidence; e.g. evidence A, B, B gives
        // from 1, the first B signature.
        while (from > 0 && kept[from - 1].evidence == kept.back().evidence)
            --from;
        // Evidence is recomputed for the product version recorded with the newest signature.
        const auto now = shipment_evidence(*this, identifier, kept.back().product_version, &error);
        if (!now) {
            result.problem =
                QStringLiteral("shipment %1: its evidence cannot be read: %2").arg(identifier, error);
            return false;
        }
        // The evidence still matches: the shipment's signatures hold.
        if (now->sha256 == kept.back().evidence)
            continue;
        const TSigned& first = kept[from];
        // Since the first change to the shipment the trail shows after the signature; a change the trail does
        // not show at all dates from the signature itself.
        TStatement change(database(),
                          QStringLiteral("SELECT MIN(at) FROM audit_entry WHERE id > ? AND serial "
                                         "= ? AND action = 'shipment'"));
        if (!change.bind(qint64(kept.back().entry)).bind(identifier).run(&error) || !change.query().next()) {
            result.problem = error;
            return false;
        }
        const QVariant changed = change.query().value(0);
        result.problem =
            QStringLiteral("%1: signed content changed since %2")
                .arg(said(first), iso_utc(changed.isNull() ? kept.back().at : changed.toLongLong()));
        return false;
    }
    if (!error.isEmpty()) {
        result.problem = error;
        return false;
    }
    return true;
}

QString append_only_role_sql(const QString& role) {
    const QString tables =
        QStringLiteral("content, reading, trip, reading_trip, report, product, shipment, shipment_trip, "
                       "signature");
    // Must list qm_append's parameter types exactly for GRANT EXECUTE to name it: bigint, ten
    // texts, integer and two texts, the fourteen values append_entry binds.
    const QString append =
        QStringLiteral("qm_append(bigint, text, text, text, text, text, text, text, text, text, "
                       "text, integer, text, text)");
    return QStringLiteral(
               "-- Run as the archive's owner, once a run of the program as that owner has made the "
               "archive.\n"
               "-- \"%1\" may read and add rows, never update or delete them; it appends to the audit trail "
               "only\n"
               "-- through the archive's functions, which record it as the role it is, with the server's "
               "clock.\n"
               "CREATE ROLE \"%1\" LOGIN;\n"
               "DO $$ BEGIN EXECUTE format('GRANT CONNECT ON DATABASE %I TO %I', current_database(), '%1'); "
               "EXECUTE format('GRANT USAGE ON SCHEMA %I TO %I', current_schema(), '%1'); END $$;\n"
               "REVOKE ALL ON schema_version, audit_entry, audit_lock, %2 FROM \"%1\";\n"
               "GRANT SELECT ON schema_version, audit_entry TO \"%1\";\n"
               "GRANT SELECT, INSERT ON %2 TO \"%1\";\n"
               "GRANT EXECUTE ON FUNCTION qm_chain_lock(), %3 TO \"%1\";\n"
               "-- A station that holds a lock or a transaction too long fails instead of stopping the "
               "others.\n"
               "ALTER ROLE \"%1\" SET lock_timeout = '10s';\n"
               "ALTER ROLE \"%1\" SET statement_timeout = '120s';\n"
               "ALTER ROLE \"%1\" SET idle_in_transaction_session_timeout = '60s';\n"
               "-- Then give the role a password (\\password %1 in psql); stations keep it in ~/.pgpass.\n")
        .arg(role, tables, append);
}

} // namespace qm
