/*
 * Saves a logger's information record, USB serial and log image to one file, and reads them back.
 * Writing appends the fields lowest byte first behind the magic and hands the bytes to an atomic
 * file write. Reading bounds the file size, then parse_logger_dump walks the bytes with a TReader
 * that refuses to read past the end and checks every length before it is used.
 */
#include "device/DumpFile.h"

#include "device/DeviceUSB.h"
#include "settings/AtomicFile.h"

#include <QFile>
#include <cstring>

namespace qm {
namespace {

// "QMDUMP", a zero byte and the format version, then: the 58-byte information record, the USB serial as
// a uint16 count and that many UTF-16LE code units, the log image as a uint32 length and its bytes.
constexpr char kMagic[8] = {'Q', 'M', 'D', 'U', 'M', 'P', 0, 1};
constexpr std::size_t kMaxSerial = 256;

// Lowest byte first: the value 0x0102 with two bytes appends 02 01.
void put_le(QByteArray& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.append(char(value >> (8 * i)));
}

class TReader {
public:
    // Keeps a reference, so the data must outlive the reader.
    explicit TReader(const QByteArray& data)
        : data_(data) {}
    bool take(void* out, std::size_t n) {
        // pos_ never passes the size, so the subtraction cannot wrap; a request longer than what
        // is left fails and leaves the position unchanged.
        if (n > std::size_t(data_.size()) - pos_)
            return false;
        if (n == 0)
            return true; // an empty log has no buffer to copy into
        std::memcpy(out, data_.constData() + pos_, n);
        pos_ += n;
        return true;
    }
    bool take_le(uint32_t& value, int bytes) {
        // The zeroed buffer keeps the bytes that are not read at zero, so a two-byte field yields
        // a 16-bit value.
        uint8_t b[4] = {};
        if (!take(b, std::size_t(bytes)))
            return false;
        value = read_le32(b);
        return true;
    }
    bool at_end() const { return pos_ == std::size_t(data_.size()); }

private:
    const QByteArray& data_;
    std::size_t pos_ = 0;
};

} // namespace

bool write_logger_dump(const QString& path, const TLoggerDump& dump, QString* error) {
    QByteArray out(kMagic, sizeof kMagic);
    out.append(reinterpret_cast<const char*>(&dump.info), qsizetype(sizeof dump.info));
    // A serial "AB" is written as 02 00 41 00 42 00.
    put_le(out, uint32_t(dump.usb_serial.size()), 2);
    for (char16_t c : dump.usb_serial)
        put_le(out, c, 2);
    put_le(out, uint32_t(dump.log_image.size()), 4);
    out.append(reinterpret_cast<const char*>(dump.log_image.data()), qsizetype(dump.log_image.size()));
    return write_file_atomically(path, out, error);
}

std::optional<TLoggerDump> read_logger_dump(const QString& path, QString* error) {
    auto fail = [&](const QString& reason) -> std::optional<TLoggerDump> {
        if (error != nullptr)
            *error = QStringLiteral("%1: %2").arg(path, reason);
        return std::nullopt;
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(file.errorString());
    // The bound leaves 4096 bytes above the largest log for the header, so a larger file is
    // refused before readAll loads it.
    if (file.size() > qint64(TDeviceUSB::kMaxLogSize) + 4096)
        return fail(QStringLiteral("too large for a logger dump"));
    std::optional<TLoggerDump> dump = parse_logger_dump(file.readAll(), error);
    // The message from parse_logger_dump carries no path; the path is put in front of it here.
    if (!dump && error != nullptr)
        *error = QStringLiteral("%1: %2").arg(path, *error);
    return dump;
}

std::optional<TLoggerDump> parse_logger_dump(const QByteArray& data, QString* error) {
    auto fail = [&](const QString& reason) -> std::optional<TLoggerDump> {
        if (error != nullptr)
            *error = reason;
        return std::nullopt;
    };
    TReader in(data);
    char magic[sizeof kMagic];
    if (!in.take(magic, sizeof magic) || std::memcmp(magic, kMagic, sizeof magic) != 0)
        return fail(QStringLiteral("not a logger dump"));
    TLoggerDump dump;
    uint32_t serial_length = 0;
    // Fields are checked in file order; a serial longer than 256 code units is refused before its
    // loop runs.
    if (!in.take(&dump.info, sizeof dump.info) || !in.take_le(serial_length, 2) || serial_length > kMaxSerial)
        return fail(QStringLiteral("damaged logger dump"));
    for (uint32_t i = 0; i < serial_length; ++i) {
        uint32_t c = 0;
        if (!in.take_le(c, 2))
            return fail(QStringLiteral("damaged logger dump"));
        dump.usb_serial.push_back(char16_t(c));
    }
    uint32_t log_length = 0;
    if (!in.take_le(log_length, 4) || log_length > TDeviceUSB::kMaxLogSize)
        return fail(QStringLiteral("damaged logger dump"));
    dump.log_image.resize(log_length);
    // at_end refuses trailing bytes, so a dump must end exactly where its log ends.
    if (!in.take(dump.log_image.data(), log_length) || !in.at_end())
        return fail(QStringLiteral("damaged logger dump"));
    return dump;
}

} // namespace qm
