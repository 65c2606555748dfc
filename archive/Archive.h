#pragma once

#include "archive/ArchiveItem.h"
#include "archive/ArchiveLocation.h"

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

class QSqlDatabase;

namespace qm {

// One connection to the records archive, used by the thread that opened it (Qt SQL's rule). Every value
// is bound, never pasted into a statement.
class TArchive {
public:
    static constexpr int kSchemaVersion = 1;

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
    // (serial, start, end and settings), each report. An item already kept (by its uid) is not kept
    // again and counts as kept.
    bool store(const TArchiveItem& item, QString* error);

    struct TTripFilter {
        QString serial{};
        std::optional<int64_t> since{}; // trips ending at or after
        std::optional<int64_t> until{}; // trips starting before
        bool violated_only = false;
        int limit = -1;
        int offset = 0;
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
        double t_mean = 0;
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

private:
    QSqlDatabase database() const;
    bool begin_write(QString* error);
    bool finish(bool ok, QString* error);
    bool migrate(QString* error);
    std::optional<int> stored_version(QString* error);
    bool kept(const TArchiveItem& item, bool* found, QString* error);
    bool store_in_transaction(const TArchiveItem& item, QString* error);
    bool keep_content(const QString& kind, const QByteArray& bytes, QString* sha, QString* error);
    std::optional<int64_t> keep_trip(const TArchiveItem& item, const TArchivedTrip& trip, const QString& info_sha,
                                     const QString& record_sha, QString* error);
    bool postgres() const { return location_.backend == TArchiveLocation::TBackend::Postgres; }

    TArchiveLocation location_;
    QString connection_;
};

// Dates of the command line and the filters: YYYY-MM-DD (midnight UTC) or an ISO 8601 date and time.
std::optional<int64_t> parse_archive_date(const QString& text);
// ISO 8601 in UTC: 2026-12-15T08:30:00Z.
QString iso_utc(int64_t unix_time);

} // namespace qm
