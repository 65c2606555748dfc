/*
 * Reads and writes a settings file as one raw parameters record. Reading opens the file, decodes
 * its first kParametersSize bytes and checks the ranges, and the returned status says which of
 * these steps stopped it. Writing encodes the record and hands it to the atomic file writer.
 */
#include "settings/SettingsFile.h"

#include "settings/AtomicFile.h"

#include <QFile>

namespace qm {

TSettingsFileRead read_settings_file(const QString& path) {
    TSettingsFileRead result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.status = TSettingsFileRead::Status::OpenFailed;
        result.message = file.errorString();
        return result;
    }
    // Any bytes past the record are never read.
    const QByteArray head = file.read(kParametersSize);
    const auto record = parameters_from_bytes(
        std::span(reinterpret_cast<const uint8_t*>(head.constData()), static_cast<std::size_t>(head.size())));
    if (!record) {
        result.status = TSettingsFileRead::Status::TooShort;
        return result;
    }
    // Stored before the range check, so a Refused result still carries the record that failed.
    result.parameters = *record;
    if (auto fault = parameters_fault(*record)) {
        result.status = TSettingsFileRead::Status::Refused;
        result.message = QStringLiteral("%1: not a usable settings record: %2").arg(path, *fault);
        return result;
    }
    result.status = TSettingsFileRead::Status::Loaded;
    return result;
}

bool write_settings_file(const QString& path, const TParameters& p, QString* error) {
    const TParametersBytes bytes = to_bytes(p);
    return write_file_atomically(path, bytes, error);
}

} // namespace qm
