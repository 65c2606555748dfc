/*
 * Builds what is handed to the archive (a USB read, a radio report or samples, a report made, a
 * change to a logger) and turns it into spool bytes and back. Every builder starts from
 * make_envelope, which stamps a fresh uid, the account, host, program and time. USB items then
 * copy the logger's identity and raw records through fill_logger, and a summary of each trip
 * through archived_trip. serialise writes every field in one fixed order behind a magic number,
 * and deserialise reads that order back, refusing bytes whose counts or stream status do not hold;
 * report destinations come last and may be absent.
 */
#include "archive/ArchiveItem.h"

#include "device/Clock.h"
#include "device/Device.h"
#include "device/DeviceUSB.h"
#include "report/ReportBuilder.h"
#include "report/ValidationKey.h"
#include "settings/SettingsFields.h"
#include "trips/Experiment.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QIODevice>
#include <QStringList>
#include <QSysInfo>
#include <QUuid>
#include <cstring>
#include <pwd.h>
#include <unistd.h>

namespace qm {
namespace {

// Leads every spooled item: deserialise refuses bytes that do not start with it.
constexpr quint32 kItemMagic = 0x514d4131; // "QMA1"

// Copies the bytes into a new array, so the source buffer need not outlive the item.
QByteArray bytes_of(const void* data, std::size_t size) {
    return QByteArray(static_cast<const char*>(data), qsizetype(size));
}

// The account's name and the full name from its GECOS field (up to the first comma), where it has one.
std::pair<QString, QString> os_user() {
    // getpwuid_r writes the entry's strings into this buffer, so pw_name and pw_gecos are read
    // while it is still alive.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        const QString gecos = QString::fromLocal8Bit(found->pw_gecos ? found->pw_gecos : "");
        // section keeps what precedes the first comma: a GECOS of "A B,room,," gives "A B", and
        // one with no comma is kept whole.
        return {QString::fromLocal8Bit(found->pw_name), gecos.section(QLatin1Char(','), 0, 0).trimmed()};
    }
    // When the lookup fails or finds no entry, the name comes from $USER, else the numeric uid,
    // with no full name.
    const QString name = qEnvironmentVariable("USER", QString::number(getuid()));
    return {name, QString()};
}

// Copies what a read knows of the logger: its texts, the hardware (0 without an information
// record), the information record as the struct's own bytes and the log image. The USB serial is
// taken only from a TDeviceUSB, yet the record kind is always usb.
void fill_logger(TArchiveItem& item, const TDevice& device) {
    item.serial = device.serial_text();
    item.firmware = device.firmware_text();
    item.hardware = device.info ? device.info->hardware : 0;
    if (const auto* usb = dynamic_cast<const TDeviceUSB*>(&device))
        item.usb_serial = QString::fromStdU16String(usb->usb_serial);
    if (device.info)
        item.info_record = bytes_of(&*device.info, sizeof(*device.info));
    if (device.log_image)
        item.log_record = bytes_of(device.log_image->data(), device.log_image->size());
    item.record_kind = QString::fromLatin1(kRecordUsb);
}

// Fixed-width casts keep the stream layout independent of int's size; operator>> must read the
// same fields in the same order.
QDataStream& operator<<(QDataStream& out, const TArchivedTrip& t) {
    return out << qint32(t.number) << qint64(t.start) << qint64(t.end) << t.settings << qint32(t.points)
               << t.t_min << t.t_max << t.t_mean << t.mkt << t.violated;
}

// Reads into fixed-width temporaries, then narrows them into the struct's fields.
QDataStream& operator>>(QDataStream& in, TArchivedTrip& t) {
    qint32 number = 0, points = 0;
    qint64 start = 0, end = 0;
    in >> number >> start >> end >> t.settings >> points >> t.t_min >> t.t_max >> t.t_mean >> t.mkt >>
        t.violated;
    t.number = number;
    t.start = start;
    t.end = end;
    t.points = points;
    return in;
}

// The destination is not written here: serialise appends all destinations after the changes.
QDataStream& operator<<(QDataStream& out, const TArchivedReport& r) {
    return out << qint32(r.trip_number) << r.number << qint32(r.variant) << r.validation_key << r.pdf;
}

QDataStream& operator>>(QDataStream& in, TArchivedReport& r) {
    qint32 trip = 0, variant = 0;
    in >> trip >> r.number >> variant >> r.validation_key >> r.pdf;
    r.trip_number = trip;
    r.variant = variant;
    return in;
}

} // namespace

// Each call draws a new UUID, so two envelopes never share a uid even for the same read.
TArchiveEnvelope make_envelope(const QString& origin) {
    TArchiveEnvelope e;
    e.uid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    std::tie(e.os_user, e.full_name) = os_user();
    e.host = QSysInfo::machineHostName();
    e.program_version = QString::fromLatin1(kProducer);
    e.origin = origin;
    e.at = unix_now();
    return e;
}

// trip_number counts from 1, so trip 1 is trips[0]; a number outside 1..trips.size() indexes past
// the vector. A trip with no points keeps start and end at 0.
TArchivedTrip archived_trip(const TDevice& device, int trip_number) {
    const TExperiment& trip = *device.trips[std::size_t(trip_number - 1)];
    TArchivedTrip t;
    t.number = trip_number;
    if (!trip.points.empty()) {
        t.start = trip.points.front().time;
        t.end = trip.points.back().time;
    }
    const TParametersBytes settings = to_bytes(trip.settings());
    t.settings = bytes_of(settings.data(), settings.size());
    t.points = int(trip.points.size());
    t.t_min = trip.t_min;
    t.t_max = trip.t_max;
    t.t_mean = trip.t_mean;
    t.mkt = trip.mkt;
    t.violated = is_violated(trip);
    return t;
}

// trips[i] becomes trip number i + 1, so numbers follow the device's order, 1 the oldest.
TArchiveItem reading_of(const TDevice& device, const QString& origin) {
    TArchiveItem item;
    item.kind = TArchiveItem::TKind::Reading;
    item.envelope = make_envelope(origin);
    fill_logger(item, device);
    for (std::size_t i = 0; i < device.trips.size(); ++i)
        item.trips.push_back(archived_trip(device, int(i + 1)));
    return item;
}

namespace {

// Each sample is its time then its temperature as raw in-memory bytes, appended field by field so
// that any padding inside point_t never enters the record.
QByteArray packed_samples(std::span<const point_t> samples) {
    QByteArray bytes;
    bytes.reserve(qsizetype(samples.size() * sizeof(point_t)));
    for (const point_t& p : samples) {
        bytes.append(reinterpret_cast<const char*>(&p.time), sizeof(p.time));
        bytes.append(reinterpret_cast<const char*>(&p.temperature), sizeof(p.temperature));
    }
    return bytes;
}

// The part both radio items share: no USB serial, firmware or information record, and record kind
// radio.
TArchiveItem radio_item(const TDevice& logger, const QString& origin) {
    TArchiveItem item;
    item.kind = TArchiveItem::TKind::Reading;
    item.envelope = make_envelope(origin);
    item.serial = logger.serial_text();
    item.hardware = logger.info ? logger.info->hardware : 0;
    item.record_kind = QString::fromLatin1(kRecordRadio);
    return item;
}

} // namespace

// With at least one trip, the newest trip's samples follow the report bytes and that trip is
// archived with number trips.size(); with none, the record is the report alone and no trip is
// kept.
TArchiveItem radio_report_of(const TDevice& logger, std::span<const uint8_t> report, const QString& origin) {
    TArchiveItem item = radio_item(logger, origin);
    item.log_record = bytes_of(report.data(), report.size());
    if (!logger.trips.empty()) {
        item.log_record += packed_samples(logger.trips.back()->points);
        item.trips.push_back(archived_trip(logger, int(logger.trips.size())));
    }
    return item;
}

TArchiveItem radio_samples_of(const TDevice& logger, std::span<const point_t> samples, const QString& origin) {
    TArchiveItem item = radio_item(logger, origin);
    item.log_record = packed_samples(samples);
    return item;
}

// The validation key is computed from the same PDF bytes that are kept, so the two can be checked
// against each other later.
TArchiveItem report_of(const TDevice& device, int trip_number, int variant, std::span<const uint8_t> pdf,
                       const QString& origin, const QString& destination) {
    TArchiveItem item;
    item.kind = TArchiveItem::TKind::Report;
    item.envelope = make_envelope(origin);
    fill_logger(item, device);
    item.trips.push_back(archived_trip(device, trip_number));
    TArchivedReport report;
    report.trip_number = trip_number;
    report.number = report_number(device, trip_number);
    report.variant = variant;
    report.validation_key = QString::fromStdString(validation_key(pdf));
    report.pdf = bytes_of(pdf.data(), pdf.size());
    report.destination = destination;
    item.reports.push_back(std::move(report));
    return item;
}

TArchiveItem change_of(const QString& serial, const QString& action, std::vector<TAuditChange> changes,
                       const QString& reason, bool accepted, const QString& origin) {
    TArchiveItem item;
    item.kind = TArchiveItem::TKind::Change;
    item.envelope = make_envelope(origin);
    item.serial = serial;
    item.action = action;
    item.changes = std::move(changes);
    item.reason = reason;
    item.accepted = accepted;
    return item;
}

// Names are gathered old fields first, then new ones not yet seen, keeping their display order; a
// field missing on one side counts as an empty value. A limit of 8 before and 10 after gives one
// change, and equal values give none.
std::vector<TAuditChange> settings_changes(const TParameters& before, const TParameters& after) {
    std::vector<TAuditChange> changes;
    const auto old_fields = settings_fields(before);
    const auto new_fields = settings_fields(after);
    const auto value_in = [](const auto& fields, const QString& name) {
        for (const auto& [field, value] : fields)
            if (field == name)
                return value;
        return QString();
    };
    QStringList names;
    for (const auto& fields : {old_fields, new_fields})
        for (const auto& [field, value] : fields)
            if (!names.contains(field))
                names << field;
    for (const QString& name : names) {
        const QString was = value_in(old_fields, name);
        const QString now = value_in(new_fields, name);
        if (was != now)
            changes.push_back({name, was, now});
    }
    return changes;
}

// The stream version is pinned so the encoding of QString and QByteArray does not follow the Qt
// build; the field order here is the format deserialise reads.
QByteArray serialise(const TArchiveItem& item) {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_4);
    const TArchiveEnvelope& e = item.envelope;
    out << kItemMagic << quint8(item.kind) << e.uid << e.os_user << e.full_name << e.host << e.program_version
        << e.origin << qint64(e.at) << item.serial << item.usb_serial << item.firmware << qint32(item.hardware)
        << item.record_kind << item.info_record << item.log_record << quint32(item.trips.size());
    for (const TArchivedTrip& t : item.trips)
        out << t;
    out << quint32(item.reports.size());
    for (const TArchivedReport& r : item.reports)
        out << r;
    out << item.action << item.reason << item.accepted << quint32(item.changes.size());
    for (const TAuditChange& c : item.changes)
        out << c.field << c.old_value << c.new_value;
    // Added later, at the end: bytes spooled before it read back without it.
    out << quint32(item.reports.size());
    for (const TArchivedReport& r : item.reports)
        out << r.destination;
    return bytes;
}

// Reads in serialise's order; a short or damaged stream yields nothing rather than a partial item.
std::optional<TArchiveItem> deserialise(const QByteArray& bytes) {
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_6_4);
    quint32 magic = 0;
    quint8 kind = 0;
    in >> magic >> kind;
    // Kinds outside 1..3 match no TKind and mark bytes that are no item.
    if (magic != kItemMagic || kind < 1 || kind > 3)
        return std::nullopt;
    TArchiveItem item;
    item.kind = TArchiveItem::TKind(kind);
    TArchiveEnvelope& e = item.envelope;
    qint64 at = 0;
    qint32 hardware = 0;
    quint32 trips = 0;
    in >> e.uid >> e.os_user >> e.full_name >> e.host >> e.program_version >> e.origin >> at >> item.serial >>
        item.usb_serial >> item.firmware >> hardware >> item.record_kind >> item.info_record >>
        item.log_record >> trips;
    e.at = at;
    item.hardware = hardware;
    // A count beyond what the bytes can hold is a damaged item, not a reason to allocate.
    if (in.status() != QDataStream::Ok || trips > quint32(bytes.size()))
        return std::nullopt;
    item.trips.resize(trips);
    for (TArchivedTrip& t : item.trips)
        in >> t;
    quint32 reports = 0;
    in >> reports;
    if (in.status() != QDataStream::Ok || reports > quint32(bytes.size()))
        return std::nullopt;
    item.reports.resize(reports);
    for (TArchivedReport& r : item.reports)
        in >> r;
    quint32 changes = 0;
    in >> item.action >> item.reason >> item.accepted >> changes;
    if (in.status() != QDataStream::Ok || changes > quint32(bytes.size()))
        return std::nullopt;
    item.changes.resize(changes);
    for (TAuditChange& c : item.changes)
        in >> c.field >> c.old_value >> c.new_value;
    if (in.status() != QDataStream::Ok)
        return std::nullopt;
    // Bytes that end right after the changes carry no destinations and read back with them empty;
    // otherwise there must be exactly one destination per report.
    if (!in.atEnd()) {
        quint32 destinations = 0;
        in >> destinations;
        if (in.status() != QDataStream::Ok || destinations != quint32(item.reports.size()))
            return std::nullopt;
        for (TArchivedReport& r : item.reports)
            in >> r.destination;
        if (in.status() != QDataStream::Ok)
            return std::nullopt;
    }
    return item;
}

// The digest as 64 lower-case hex characters.
QString sha256_hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

} // namespace qm
