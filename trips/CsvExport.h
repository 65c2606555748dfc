#pragma once

#include "trips/Experiment.h"

#include <QByteArray>
#include <QString>

namespace qm {

inline constexpr char kCsvFileFilter[] = "Comma-Separated Values (*.CSV)|*.CSV";
inline constexpr char kCsvFileExtension[] = "csv";

// A field as written: inside double quotes, inner quotes doubled, when it holds a blank, a control
// character, a double quote or a comma; bare otherwise.
QString csv_field(const QString& field);

// One line per point (number, date, time, offset, temperature), no header; UTF-8 with a byte-order mark,
// lines ended by CR LF.
QByteArray trip_csv(const TExperiment& trip, int64_t offset);

bool write_trip_csv(const QString& path, const TExperiment& trip, int64_t offset, QString* error = nullptr);

} // namespace qm
