#include "text/FileNames.h"

#include <algorithm>

namespace qm {

QString safe_file_name(const QString& text) {
    QString name;
    name.reserve(text.size());
    for (const QChar c : text) {
        const bool keep = (c.isLetterOrNumber() && c.unicode() >= 0x20) || c == QLatin1Char('-') ||
                          c == QLatin1Char('_') || c == QLatin1Char('.');
        name += keep ? c : QLatin1Char('_');
    }
    // A leading dot would hide the file, and "." or ".." name folders.
    if (name.startsWith(QLatin1Char('.')))
        name[0] = QLatin1Char('_');
    return name.isEmpty() ? QStringLiteral("_") : name;
}

} // namespace qm
