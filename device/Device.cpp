/*
 * Holds one logger's state on the host, namely its information record, its log image and what is
 * decoded from that image, and turns this state into display text. Most getters read the record
 * through info_or_blank, so before any record arrives they show values of a zeroed record.
 * identity_block takes the first bytes of the log image when there are enough of them, and
 * otherwise builds the block from the record. The serial, firmware and resource-date texts read
 * that block, so they follow the log image once one has been taken.
 */
#include "device/Device.h"

#include "settings/Defaults.h"
#include "text/Formats.h"
#include "text/StringTable.h"
#include "trips/LogParser.h"

#include <algorithm>
#include <cstring>

namespace qm {
namespace {

// Heads an identity block built from an information record; nothing reads it.
constexpr uint8_t kBuiltIdentityCode[4] = {'Q', 'M', 'I', 'D'};
// resource_percent falls linearly from 100 to 0 across this span.
constexpr double kResourceSeconds = 63072000.0; // 730 days of service life

// Picks the text by the code's position in `keys`; a code past the end gives an empty string.
// Example: for monitor_state_text, code 3 gives IDS_4 and code 4 gives an empty string.
QString code_text(unsigned code, std::initializer_list<TStringId> keys) {
    if (code >= keys.size())
        return {};
    return ids(*(keys.begin() + code));
}

// Rounds to a whole number and appends the sign: 87.6 prints as "88%".
QString percent(double value) {
    return QString::asprintf("%.0f%%", value);
}

} // namespace

QString monitor_state_text(unsigned code) {
    return code_text(code, {IDS_0, IDS_1, IDS_1, IDS_4});
}
QString device_status_text(unsigned code) {
    return code_text(code, {IDS_0, IDS_8, IDS_9});
}
QString fault_text(unsigned code) {
    return code_text(code, {IDS_11, IDS_12, IDS_13, IDS_14});
}

// The UTC offset is taken once, at construction, and local_time keeps using it, so a later
// daylight-saving change is not followed.
TDevice::TDevice(const QByteArray& default_password)
    : password(default_password)
    , settings(default_parameters())
    , utc_offset(QDateTime::currentDateTime().offsetFromUtc()) {}

TDevice::~TDevice() = default;

const _dev_info_t& TDevice::info_or_blank() const {
    static const _dev_info_t blank{};
    return info ? *info : blank;
}

std::optional<TParameters> TDevice::first_log_settings_record() const {
    // Refuses an offset whose record would run past the end of the image.
    if (!first_log_settings || !log_image || *first_log_settings + kParametersSize > log_image->size())
        return std::nullopt;
    return parameters_from_bytes(std::span(*log_image).subspan(*first_log_settings));
}

// Returns defaults both when there is no record and when parameters_fault rejects it; only the
// second case writes `problem`, which must then be non-null.
TParameters TDevice::sound_first_log_settings(QString* problem) const {
    const std::optional<TParameters> record = first_log_settings_record();
    if (!record)
        return default_parameters();
    if (const std::optional<QString> fault = parameters_fault(*record)) {
        *problem = *fault;
        return default_parameters();
    }
    return *record;
}

// Decodes before the image is moved into the member. settings_problem is cleared on every call;
// settings change only when the log holds a last settings record, and they fall back to defaults
// when that record is faulty.
void TDevice::take_log_image(std::vector<uint8_t> image) {
    TLogContents contents = decode_log_image(image);
    log_image = std::move(image);
    trips = std::move(contents.trips);
    log_text = contents.log_text;
    fault_code = contents.fault_code;
    fault_time = contents.fault_time;
    first_log_settings = contents.first_log_settings;
    settings_problem.reset();
    if (contents.last_settings) {
        settings_problem = parameters_fault(*contents.last_settings);
        settings = settings_problem ? default_parameters() : *contents.last_settings;
    }
}

TIdentityBlock TDevice::identity_block() const {
    TIdentityBlock block{};
    if (log_image && log_image->size() >= kIdentityBlockSize) {
        std::copy_n(log_image->begin(), kIdentityBlockSize, block.begin());
        return block;
    }
    // Built layout: bytes 0–3 the code, 4–15 the record's first 12 bytes, which are firmware
    // major, minor and build, then name at 8–11 and resource_since at 12–15.
    std::memcpy(block.data(), kBuiltIdentityCode, 4);
    const _dev_info_t& record = info_or_blank();
    // Blanks and control characters count as nothing at all.
    const bool blank = std::all_of(std::begin(record.name), std::end(record.name),
                                   [](char c) { return uint8_t(c) <= 0x20; });
    // Only the name bytes are set here, so firmware and the resource date stay zero and
    // firmware_text prints "0.0.0000".
    if (blank)
        std::memcpy(block.data() + 8, "DEAD", 4);
    else
        std::memcpy(block.data() + 4, &record, 12);
    return block;
}

QString TDevice::serial_text() const {
    const TIdentityBlock block = identity_block();
    return QString::fromLatin1(reinterpret_cast<const char*>(block.data() + 8), 4);
}

QString TDevice::firmware_text() const {
    const TIdentityBlock b = identity_block();
    // The build is little-endian in bytes 6–7: bytes 2, 5, 0x39, 0x30 print as "2.5.12345".
    return QString::asprintf("%d.%d.%04d", b[4], b[5], b[6] | b[7] << 8);
}

QString TDevice::hardware_text() const {
    return QString::asprintf("%02d", info_or_blank().hardware);
}

QString TDevice::caption(const QString& window_caption) const {
    // Without " - ", indexOf gives -1 and left() keeps the whole caption. Otherwise everything
    // from the first " - " is replaced, so repeated calls do not pile up suffixes.
    const qsizetype cut = window_caption.indexOf(QLatin1String(" - "));
    return window_caption.left(cut) + QLatin1String(" - ") + serial_text() + QLatin1String(" : ") +
           hardware_text();
}

bool TDevice::owner() const {
    return (info_or_blank().flags & kFlagOwner) != 0;
}

QString TDevice::mode_text() const {
    return ids(owner() ? IDS_16 : IDS_15);
}

QString TDevice::monitor_text() const {
    return monitor_state_text(info_or_blank().monitor_state);
}

QString TDevice::status_text() const {
    const _dev_info_t& record = info_or_blank();
    QString text = device_status_text(record.status);
    if (record.status != STATUS_ENDED)
        return text;
    text += QLatin1String(" : ");
    // When the logger's end reason differs from the fault found in the log, the log's fault time
    // and text come first, joined by an arrow.
    if (record.end_reason != fault_code)
        text +=
            QStringLiteral("%1 %2 -> ").arg(short_date_time(local_time(fault_time)), fault_text(fault_code));
    return text + fault_text(record.end_reason);
}

double TDevice::battery_percent() const {
    // A level of 192 gives 75%.
    return info_or_blank().battery_level / 256.0 * 100.0;
}

QString TDevice::battery_text() const {
    return percent(battery_percent()) + QString::asprintf(" (%.2f", info_or_blank().battery_voltage / 256.0) +
           ids(IDS_74) + QLatin1Char(')');
}

double TDevice::memory_free_percent() const {
    return 100.0 - info_or_blank().memory_used / 256.0 * 100.0;
}

QString TDevice::memory_text() const {
    // log_size is shown in KiB with one decimal: 5120 bytes prints as 5.0.
    return percent(memory_free_percent()) + QString::asprintf(" (%.1f", info_or_blank().log_size / 1024.0) +
           ids(IDS_76) + QLatin1Char(')');
}

double TDevice::resource_percent() const {
    const _dev_info_t& record = info_or_blank();
    // Keeps the unsigned subtraction from wrapping when the device time is earlier than
    // resource_since. Example: 31,536,000 s elapsed gives 50%, and anything past the span gives
    // 0%.
    const double elapsed =
        record.device_time > record.resource_since ? double(record.device_time - record.resource_since) : 0.0;
    return (1.0 - std::min(elapsed / kResourceSeconds, 1.0)) * 100.0;
}

QString TDevice::resource_text() const {
    const TIdentityBlock b = identity_block();
    // The date comes from the identity block but the percentage from the record, so with a log
    // image loaded the two can rest on different data.
    const uint32_t since = read_le32(b.data() + 12);
    return percent(resource_percent()) + QLatin1String(" (") + ids(IDS_79) + QLatin1Char(' ') +
           short_date(local_time(since)) + QLatin1Char(')');
}

QString TDevice::start_delay_text(int64_t now) const {
    const int64_t start = info_or_blank().start_time;
    // Once `now` reaches start_time a dash is shown; otherwise the seconds left, such as 5400 for
    // 1 h 30 min, are formatted.
    if (now >= start)
        return QStringLiteral("—");
    return hours_minutes_text(start - now);
}

int TDevice::tray_icon_index() const {
    // Example: status workable (1) with monitor violation (3) gives 3 + 4 = 7.
    return info_or_blank().monitor_state + 4 * info_or_blank().status;
}

QDateTime TDevice::local_time(int64_t unix_time) const {
    return qm::local_time(unix_time, utc_offset.count());
}

} // namespace qm
