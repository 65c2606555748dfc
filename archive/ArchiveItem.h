#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qm {

class TDevice;
struct point_t;
struct TParameters;

// Who handed an item to the archive, on which computer, when, with which program and by which path.
struct TArchiveEnvelope {
    QString uid; // unique to the item: a spooled item is written once however often it is offered
    QString os_user;
    QString full_name;
    QString host;
    QString program_version;
    QString origin; // "tray", "cli", "station" or "radio"
    int64_t at = 0; // Unix seconds, UTC
};

// A new envelope signed by the person running this program, now.
TArchiveEnvelope make_envelope(const QString& origin);

// A trip as the archive keeps it: its identity (start, end, settings) and what was made of its points.
struct TArchivedTrip {
    int number = 0; // in the logger's log, 1 the oldest
    int64_t start = 0;
    int64_t end = 0;
    QByteArray settings; // the 56-byte record it was logged with
    int points = 0;
    double t_min = 0;
    double t_max = 0;
    double t_mean = 0;
    double mkt = 0;
    bool violated = false;
};

// A report as it was handed out.
struct TArchivedReport {
    int trip_number = 0;
    QString number; // the report's number, its title
    int variant = 0;
    QString validation_key;
    QByteArray pdf;
    // Where it was handed out (a path, a station's folder); empty while it was only made.
    QString destination;
};

// One field a change to a logger set, as `settings get` shows it.
struct TAuditChange {
    QString field;
    QString old_value;
    QString new_value;
};

// What one read of a logger, one report made, or one change to a logger hands to the archive.
struct TArchiveItem {
    enum class TKind : quint8 { Reading = 1, Report = 2, Change = 3 };
    TKind kind = TKind::Reading;
    TArchiveEnvelope envelope;
    QString serial;
    QString usb_serial;
    QString firmware;
    int hardware = 0;
    // The original record exactly as read: the information record and the log image of a USB read, or
    // a radio report and the samples heard.
    QString record_kind; // "usb" or "radio"
    QByteArray info_record;
    QByteArray log_record;
    std::vector<TArchivedTrip> trips;
    std::vector<TArchivedReport> reports;
    // A change: what was done to the logger, why, whether it took it, and each field it set (one entry of
    // the audit trail each; one with no field when the action sets none, as a login).
    QString action;
    QString reason;
    bool accepted = false;
    std::vector<TAuditChange> changes;
};

// The fields a settings record changes, as `settings get` shows them.
std::vector<TAuditChange> settings_changes(const TParameters& before, const TParameters& after);

// A change made to a logger, signed by the person running this program, now.
TArchiveItem change_of(const QString& serial, const QString& action, std::vector<TAuditChange> changes,
                       const QString& reason, bool accepted, const QString& origin);

// Record kinds.
inline constexpr char kRecordUsb[] = "usb";
inline constexpr char kRecordRadio[] = "radio";

// A read of a logger: its original record and every trip it holds.
TArchiveItem reading_of(const TDevice& device, const QString& origin);
// A report of trip `trip_number` (1 the oldest) of a device handed out: written to `destination`. With the
// trip and the device's record, so that the archive can keep the trip even when the read that brought it is
// still on its way.
TArchiveItem report_of(const TDevice& device, int trip_number, int variant, std::span<const uint8_t> pdf,
                       const QString& origin, const QString& destination = {});
TArchivedTrip archived_trip(const TDevice& device, int trip_number);
// A radio logger's report heard through the master: the original record is the 128-byte report followed by
// the samples heard (Unix time and °C, 32 bits each, little-endian), and the trip it closes is its newest.
TArchiveItem radio_report_of(const TDevice& logger, std::span<const uint8_t> report, const QString& origin);
// Samples a ping brought: the original record is the samples as above; no trip.
TArchiveItem radio_samples_of(const TDevice& logger, std::span<const point_t> samples, const QString& origin);

// The bytes an item is spooled as, and back; nothing for bytes that are no item of ours.
QByteArray serialise(const TArchiveItem& item);
std::optional<TArchiveItem> deserialise(const QByteArray& bytes);

QString sha256_hex(const QByteArray& bytes);

} // namespace qm
