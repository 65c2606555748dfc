#include "text/Cp1251.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <algorithm>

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

QByteArray to_cp1251_lossy(const QString& text) {
    // Reports convert hundreds of thousands of short texts: most are plain ASCII, and the converter for the
    // rest is opened once per thread.
    const bool ascii = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
    if (ascii)
        return text.toLatin1();
    thread_local QStringEncoder encoder("windows-1251");
    return encoder.encode(text);
}

} // namespace qm
