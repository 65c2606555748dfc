/*
 * Writes a file whole through QSaveFile, which writes a temporary file and renames it over the
 * target only on commit; the span overload wraps its bytes without copying them.
 */
#include "settings/AtomicFile.h"

#include <QSaveFile>

namespace qm {

bool write_file_atomically(const QString& path, const QByteArray& bytes, QString* error) {
    QSaveFile file(path);
    const bool ok = file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
    if (!ok && error != nullptr)
        *error = file.errorString();
    return ok;
}

bool write_file_atomically(const QString& path, std::span<const uint8_t> bytes, QString* error) {
    return write_file_atomically(
        path, QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())),
        error);
}

} // namespace qm
