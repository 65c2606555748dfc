#pragma once

#include <QString>

namespace qm {

// A file name made from text a logger sent (its serial, a report number): letters, digits, '-', '_' and
// '.' stay, anything else becomes '_', so the name can never reach another folder, hide itself or end at a
// NUL byte. A name of dots alone, or nothing, becomes "_".
QString safe_file_name(const QString& text);

} // namespace qm
