#pragma once

#include "settings/Parameters.h"

#include <QString>

namespace qm {

// A settings file (".QSB") is the 56 bytes of one record and nothing else.
inline constexpr char kSettingsFileFilter[] = "Quellmark Settings Binary (*.QSB)|*.QSB";
inline constexpr char kSettingsFileExtension[] = "qsb";

struct TSettingsFileRead {
    enum class Status {
        Loaded,     // `parameters` holds the file's first 56 bytes
        TooShort,   // fewer than 56 bytes: ignored without a message
        OpenFailed, // `message` holds the system's reason
        Refused,    // the record breaks a range; `message` names the field
    };
    Status status = Status::TooShort;
    TParameters parameters{};
    QString message;

    bool loaded() const { return status == Status::Loaded; }
};

TSettingsFileRead read_settings_file(const QString& path);

// Writes the record by replacing the file whole, so a failed write never leaves half a file behind.
// On failure returns false and puts the system's reason into `error` when given.
bool write_settings_file(const QString& path, const TParameters& p, QString* error = nullptr);

} // namespace qm
