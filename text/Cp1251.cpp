#include "text/Cp1251.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace qm {

QString from_cp1251(const QByteArray& bytes) {
    QStringDecoder decoder("windows-1251");
    QString text = decoder.decode(bytes);
    return text;
}

std::optional<QByteArray> to_cp1251(const QString& text) {
    QStringEncoder encoder("windows-1251");
    QByteArray bytes = encoder.encode(text);
    if (encoder.hasError())
        return std::nullopt;
    return bytes;
}

} // namespace qm
