#pragma once

#include "archive/ArchiveItem.h"
#include "archive/ArchiveLocation.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

class QSqlDatabase;

namespace qm {

class TDevice;

// One connection to the records archive, used by the thread that opened it (Qt SQL's rule). Every value
// is bound, never pasted into a statement.
class TArchive {
public:
    static constexpr int kSchemaVersion = 5;

    explicit TArchive(TArchiveLocation location);
    ~TArchive();
    TArchive(const TArchive&) = delete;
    TArchive& operator=(const TArchive&) = delete;

    // Connects, and creates or migrates the schema in one transaction. An archive of a newer schema is
    // refused and left as it is.
    bool open(QString* error);
    bool is_open() const;
    void close();
    const TArchiveLocation& location() const { return location_; }

    // Keeps an item in one transaction: its original record once per content, a reading, each trip once
    // (serial, start, end and settings), each report, each change; and the audit trail's entries that bind
    // them. An item already kept (by its uid) is not kept again and counts as kept. `spooled`: the item
    // waited in the spool, which its entry says.
    bool store(const TArchiveItem& item, QString* error, bool spooled = false);

    // What became of an item offered to the archive: kept (now or before), refused (this item breaks a rule
    // of what is kept and will be refused however often it is offered), or not kept because the archive
    // cannot be written now (down, busy, timed out: it is offered again later).
    enum class TKept { Kept, Refused, Unreachable };
    // Keeps an item as store() does, and tells a refusal of the item from an archive out of reach.
    TKept keep(const TArchiveItem& item, QString* error, bool spooled = false);

    struct TTripFilter {
        QString serial{};
        std::optional<int64_t> since{}; // trips ending at or after
        std::optional<int64_t> until{}; // trips starting before
        bool violated_only = false;
        int limit = -1;
        int offset = 0;
        // What the trips are ordered by; the newest first unless asked otherwise.
        enum class TOrder { Start, Serial, Number, End, Duration, Verdict, TMin, TMax, ReadBy, ReadAt, Host };
        TOrder order = TOrder::Start;
        bool ascending = false;
    };
    struct TTripRow {
        int64_t id = 0;
        QString serial;
        int number = 0;
        int64_t start = 0;
        int64_t end = 0;
        int points = 0;
        double t_min = 0;
        double t_max = 0;
        double t_mean = 0; // NaN: no number (a trip of one point)
        double mkt = 0;
        bool violated = false;
        QByteArray settings;
        QString record_kind;
        QString read_by;
        QString read_by_name;
        QString host;
        QString origin;
        int64_t read_at = 0;
        int readings = 0; // how many reads brought it
    };
    // Newest first.
    std::optional<std::vector<TTripRow>> trips(const TTripFilter& filter, QString* error);
    // The trips the filter finds, in its order, one at a time: the whole list is never held.
    bool each_trip(const TTripFilter& filter, const std::function<void(const TTripRow&)>& row,
                   QString* error);
    // How many trips the filter finds, its limit and offset aside.
    std::optional<int64_t> count_trips(const TTripFilter& filter, QString* error);
    std::optional<TTripRow> trip(int64_t id, QString* error);

    struct TReportRow {
        int64_t id = 0;
        QString number;
        int variant = 0;
        QString validation_key;
        QString pdf_sha256;
        QString made_by;
        QString host;
        int64_t made_at = 0;
        QString destination; // where it was handed out; empty while it was only made
    };
    std::optional<std::vector<TReportRow>> reports_of(int64_t trip_id, QString* error);
    std::optional<QByteArray> pdf(int64_t report_id, QString* error);

    // The original record a trip was first read from.
    struct TOriginal {
        QString kind;
        QString serial;
        QString usb_serial;
        QByteArray info_record;
        QByteArray log_record;
    };
    std::optional<TOriginal> original_of(int64_t trip_id, QString* error);

    struct TStatus {
        int schema_version = 0;
        int64_t readings = 0;
        int64_t trips = 0;
        int64_t reports = 0;
        int64_t records = 0;
        int64_t record_bytes = 0;
    };
    std::optional<TStatus> status(QString* error);

    // The audit trail: entries chained by their hashes, each binding what it records.
    struct TAuditRow {
        int64_t id = 0;
        int form = 3;            // 2: an entry of the old canonical form, kept as it was
        int64_t at = 0;          // what the station says
        int64_t recorded_at = 0; // the archive's own clock (the server's on PostgreSQL)
        QString db_user;         // who the archive says wrote it: the database role, or the OS user on SQLite
        QString os_user;
        QString full_name;
        QString host;
        QString program_version;
        QString serial;
        QString action;
        QString field;
        QString old_value;
        QString new_value;
        QString reason;
        bool accepted = false;
        QString subject; // unique: "reading:UID", "report:UID/N", "change:UID/N", "migration:N", ...
        QString digest;  // SHA-256 of the rows it binds (those whose bound_by is its subject) as kept
        QString prev_hash;
        QString hash;
    };
    struct TAuditFilter {
        QString serial{};
        std::optional<int64_t> since{};
        int limit = -1;
        int offset = 0;
    };
    // Newest first.
    std::optional<std::vector<TAuditRow>> audit(const TAuditFilter& filter, QString* error);
    // The entries the filter finds, newest first, one at a time.
    bool each_audit_entry(const TAuditFilter& filter, const std::function<void(const TAuditRow&)>& row,
                          QString* error);
    // How many entries the filter finds, its limit and offset aside.
    std::optional<int64_t> count_audit_entries(const TAuditFilter& filter, QString* error);
    // The newest entry's hash; empty for an empty trail.
    std::optional<QString> head(QString* error);
    struct THead {
        QString hash; // empty for an empty trail
        int64_t entries = 0;
        int64_t at = 0;          // the newest entry's time as the station said it
        int64_t recorded_at = 0; // and as the archive recorded it
    };
    std::optional<THead> head_info(QString* error);

    // The time of the newest sample kept of each radio logger heard (by serial): a restarted radio engine
    // keeps only what comes after it.
    std::optional<std::map<QString, int64_t>> radio_kept_until(QString* error);

    struct TVerification {
        bool intact = false;
        int64_t entries = 0;
        QString head;
        QString problem; // the first entry or row that does not hold
        // With an expected head: whether it is an entry of the chain, and how many entries follow it.
        bool expected_found = false;
        int64_t after_expected = 0;
    };
    using TProgress = std::function<void(int64_t done, int64_t total)>;
    // Reads one snapshot in bounded memory: walks the chain and recomputes every hash; checks that every row
    // of every table is bound by exactly one entry whose digest it matches, every content its SHA-256 and
    // size, every kept report its validation key, every content a row names exists. With `expected_head`,
    // that hash must be an entry of the chain.
    TVerification verify(const TProgress& progress = {}, const QString& expected_head = {});

    // Writes rows and the one entry that binds them (those whose bound_by is its subject) in one transaction
    // under the trail's lock: `write` is asked first and may refuse with its reason. An entry's subject is
    // unique, so the same change offered twice is refused the second time.
    using TWrite = std::function<bool(const QSqlDatabase& db, QString* error)>;
    bool record(TAuditRow entry, const TWrite& write, QString* error);

private:
    friend class TShipments;
    friend class TSignatures;
    friend struct TEvidenceReader;
    bool append_entry(TAuditRow entry, QString* error);
    std::optional<QString> subject_digest(const QString& subject, QString* error,
                                          int version = kSchemaVersion);
    bool bind_existing_rows(QString* error);
    bool migrate_to_3(QString* error);
    // A migration's statements of this back end's dialect, then the indexes both share.
    bool run_steps(std::span<const char* const> tables, std::span<const char* const> indexes, QString* error);
    bool migrate_to_4(QString* error);
    bool migrate_to_5(QString* error);
    bool verify_chain(TVerification& result, const TProgress& progress, const QString& expected_head);
    bool verify_bindings(TVerification& result);
    bool verify_contents(TVerification& result);
    bool verify_references(TVerification& result);
    bool verify_signatures(TVerification& result);
    QSqlDatabase database() const;
    bool begin_write(bool chain_lock, QString* error);
    bool finish(bool ok, QString* error);
    bool migrate(QString* error);
    std::optional<int> stored_version(QString* error);
    bool kept(const TArchiveItem& item, bool* found, QString* error);
    bool store_in_transaction(const TArchiveItem& item, bool spooled, QString* error);
    bool keep_content(const QString& kind, const QByteArray& bytes, const QString& subject, QString* sha,
                      QString* error);
    std::optional<int64_t> keep_trip(const TArchiveItem& item, const TArchivedTrip& trip,
                                     const QString& info_sha, const QString& record_sha,
                                     const QString& subject, QString* error);
    bool postgres() const { return location_.backend == TArchiveLocation::TBackend::Postgres; }

    TArchiveLocation location_;
    QString connection_;
    int target_version_ = kSchemaVersion;

public:
    // Migrates no further than `version`: for tests that make an archive as an older program left it.
    void migrate_only_to(int version) { target_version_ = version; }
};

// A new audit entry signed by whoever an envelope names, accepted, binding nothing yet.
TArchive::TAuditRow entry_signed_by(const TArchiveEnvelope& envelope);

// An entry's chain hash in its form (2: the old canonical form; 3: each value typed, with the archive's
// user and clock).
QString audit_hash(const TArchive::TAuditRow& entry);
// The first of a trip's reports handed out (the earliest, the first kept of those at one moment); `reports`
// is not empty.
const TArchive::TReportRow& first_handed_out(const std::vector<TArchive::TReportRow>& reports);

// A kept trip's original record as a device object, as a read left it, and the trip's number in it;
// nothing, with the reason, for a trip that came over the radio or a record that does not hold it.
std::unique_ptr<TDevice> kept_device(const TArchive::TOriginal& original, const TArchive::TTripRow& trip,
                                     const QByteArray& default_password, int* number, QString* error);

// The SQL that an administrator runs on a PostgreSQL archive to make `role` (a plain lower-case identifier)
// a station that may read and append but never update or delete what is kept, nor write the audit trail but
// through the archive's own function, and whose locks and statements end after a time-out.
QString append_only_role_sql(const QString& role);

// Dates of the command line and the filters: YYYY-MM-DD (midnight UTC) or an ISO 8601 date and time.
std::optional<int64_t> parse_archive_date(const QString& text);
// ISO 8601 in UTC: 2026-12-15T08:30:00Z.
QString iso_utc(int64_t unix_time);

} // namespace qm
