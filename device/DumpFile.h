#pragma once

#include "device/DevInfo.h"

#include <QString>
#include <optional>
#include <string>
#include <vector>

namespace qm {

// A logger written to a file: its information record, USB serial number and raw log image, so that its
// trips can be reported later without the logger.
struct TLoggerDump {
    _dev_info_t info{};
    std::u16string usb_serial;
    std::vector<uint8_t> log_image;
};

bool write_logger_dump(const QString& path, const TLoggerDump& dump, QString* error);
// Nothing, with the reason in `error`, when the file is missing, is no dump or is damaged.
std::optional<TLoggerDump> read_logger_dump(const QString& path, QString* error);
// The same for a dump's bytes in memory.
std::optional<TLoggerDump> parse_logger_dump(const QByteArray& data, QString* error);

} // namespace qm
