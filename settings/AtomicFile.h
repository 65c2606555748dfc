#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <span>

namespace qm {

// Writes a file the user saves by replacing it whole: the bytes go to a temporary file in the same folder,
// which is then renamed over the target, so a failed write never leaves a truncated file in place of a
// good one. On failure returns false with the system's reason in `error` when given.
bool write_file_atomically(const QString& path, const QByteArray& bytes, QString* error = nullptr);
bool write_file_atomically(const QString& path, std::span<const uint8_t> bytes, QString* error = nullptr);

} // namespace qm
