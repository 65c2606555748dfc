/*
 * Turns a trip's points into CSV lines, each built from the point's display texts, and hands the
 * bytes to the atomic file writer.
 */
#include "trips/CsvExport.h"

#include "settings/AtomicFile.h"
#include "trips/TripTexts.h"

#include <algorithm>

namespace qm {

QString csv_field(const QString& field) {
    const bool quote = std::any_of(field.begin(), field.end(), [](QChar c) {
        return c == QLatin1Char(' ') || c == QLatin1Char('"') || c == QLatin1Char(',') ||
               c.unicode() < 0x20 || c.category() == QChar::Other_Control;
    });
    if (!quote)
        return field;
    QString quoted = field;
    // Each inner quote is doubled inside the outer pair: the field a"b becomes "a""b".
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QByteArray trip_csv(const TExperiment& trip, int64_t offset) {
    // These three bytes are the UTF-8 byte-order mark, placed before the first line.
    QByteArray csv("\xEF\xBB\xBF");
    // Only a capacity hint of about 48 bytes per line; longer lines just grow the buffer, and the
    // result is the same.
    csv.reserve(qsizetype(trip.points.size() * 48 + 3));
    for (std::size_t k = 0; k < trip.points.size(); ++k) {
        const TPointTexts t = point_texts(trip, k, offset);
        const QString line = csv_field(t.number) + QLatin1Char(',') + csv_field(t.date) + QLatin1Char(',') +
                             csv_field(t.time) + QLatin1Char(',') + csv_field(t.offset) + QLatin1Char(',') +
                             csv_field(t.temperature);
        csv += line.toUtf8();
        csv += "\r\n";
    }
    return csv;
}

bool write_trip_csv(const QString& path, const TExperiment& trip, int64_t offset, QString* error) {
    return write_file_atomically(path, trip_csv(trip, offset), error);
}

} // namespace qm
