#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace qm {

// A logger's 8-bit texts are Windows-1251.
QString from_cp1251(const QByteArray& bytes);
// Nothing when the text holds a character that Windows-1251 cannot represent.
std::optional<QByteArray> to_cp1251(const QString& text);
// For texts of the program's own making: a character Windows-1251 lacks becomes '?'.
QByteArray to_cp1251_lossy(const QString& text);

} // namespace qm
