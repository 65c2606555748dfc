// quellmark-icons DIR: writes the application icon into DIR as a hicolor icon theme tree, for installing.
#include "report/Logo.h"

#include <QDir>
#include <QImage>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: quellmark-icons DIR\n");
        return 2;
    }
    const std::vector<uint8_t> rgb = qm::report_logo_rgb();
    const QImage logo =
        QImage(rgb.data(), qm::kLogoWidth, qm::kLogoHeight, qm::kLogoWidth * 3, QImage::Format_RGB888).copy();
    for (int size : {16, 22, 24, 32, 48, 64, 128}) {
        const QString folder =
            QStringLiteral("%1/hicolor/%2x%2/apps").arg(QString::fromLocal8Bit(argv[1])).arg(size);
        if (!QDir().mkpath(folder))
            return 1;
        // The logo is 90 × 93: centred on a square so that it keeps its shape.
        QImage square(size, size, QImage::Format_ARGB32);
        square.fill(Qt::transparent);
        const QImage scaled = logo.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        for (int y = 0; y < scaled.height(); ++y)
            for (int x = 0; x < scaled.width(); ++x)
                square.setPixelColor(x + (size - scaled.width()) / 2, y + (size - scaled.height()) / 2,
                                     scaled.pixelColor(x, y));
        if (!square.save(folder + QStringLiteral("/quellmark.png")))
            return 1;
    }
    return 0;
}
