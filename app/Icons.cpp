/*
 * Draws the application's small icons in code. drawn() renders one painting routine at five pixel
 * sizes into a single QIcon, with the painter scaled so that each routine draws in a 16 × 16 unit
 * square. The tick overlay, the state plates, the flags and the menu glyphs are such routines. The
 * application icon alone is made from the report logo's RGB bytes.
 */
#include "app/Icons.h"

#include "report/Logo.h"
#include "text/Language.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <functional>

namespace qm {
namespace {

// The scale is size / 16, for example 1.375 at 22 pixels. It is also passed to the routine for
// drawing that must leave the scaled coordinates.
QIcon drawn(const std::function<void(QPainter&, double)>& paint) {
    QIcon icon;
    for (int size : {16, 22, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(size / 16.0, size / 16.0);
        paint(painter, size / 16.0);
        icon.addPixmap(pixmap);
    }
    return icon;
}

// Status is the plate; the thermo-monitor verdict is the mark on it, readable at 16 pixels.
const QColor kStatusColours[] = {QColor(150, 155, 165), QColor(40, 120, 200), QColor(90, 95, 110)};

} // namespace

// The original icon is painted with the transform reset, at the real pixel size, so it is not
// scaled a second time. The tick then goes on top in 16-unit coordinates: a wide white stroke
// under a narrow green one, which outlines it.
QIcon ticked(const QIcon& icon) {
    return drawn([&icon](QPainter& p, double scale) {
        const int size = int(16 * scale);
        p.save();
        p.resetTransform();
        icon.paint(&p, QRect(0, 0, size, size));
        p.restore();
        QPainterPath tick;
        tick.moveTo(7.5, 11.5);
        tick.lineTo(10.5, 14.5);
        tick.lineTo(15.5, 7.5);
        p.setPen(QPen(Qt::white, 4.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(tick);
        p.setPen(QPen(QColor(20, 130, 40), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(tick);
    });
}

// index % 4 picks the mark and index / 4 the plate colour, clamped to the three colours. Index 7
// gives monitor 3 and status 1: a red cross on the second plate. Index 13 gives monitor 1 and
// status 3, clamped to 2: a green tick on the third plate.
QIcon state_icon(int index) {
    const int monitor = index % 4;
    const int status = std::clamp(index / 4, 0, 2);
    return drawn([=](QPainter& p, double) {
        p.setPen(Qt::NoPen);
        p.setBrush(kStatusColours[status]);
        p.drawRoundedRect(QRectF(0.5, 0.5, 15, 15), 3, 3);
        // A thermometer on the plate.
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(3, 2, 4, 9), 2, 2);
        p.drawEllipse(QRectF(2, 9, 6, 6));
        // Monitor 3 is red, 0 is grey, and 1 and 2 are green; the mark drawn after this uses the
        // same tests.
        const QColor mercury = monitor == 3   ? QColor(220, 40, 40)
                               : monitor == 0 ? QColor(160, 160, 160)
                                              : QColor(30, 170, 70);
        p.setBrush(mercury);
        p.drawEllipse(QRectF(3.3, 10.3, 3.4, 3.4));
        p.drawRect(QRectF(4.2, 5, 1.6, 6));
        // The verdict: a tick, a cross, or a ring for "reset".
        QPen mark(mercury, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(mark);
        p.setBrush(Qt::NoBrush);
        if (monitor == 3) {
            p.drawLine(QPointF(10, 4), QPointF(14, 8));
            p.drawLine(QPointF(14, 4), QPointF(10, 8));
        } else if (monitor == 0) {
            // The ring is white rather than the mercury colour.
            p.setPen(QPen(Qt::white, 1.6));
            p.drawEllipse(QRectF(10, 3.5, 4, 4));
        } else {
            p.setPen(QPen(Qt::white, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            QPainterPath tick;
            tick.moveTo(9.5, 6);
            tick.lineTo(11.5, 8);
            tick.lineTo(14.5, 3.5);
            p.drawPath(tick);
        }
    });
}

QIcon flag_icon(int language) {
    return drawn([=](QPainter& p, double) {
        const QRectF flag(0.5, 3, 15, 10);
        // Any language other than LANG_RUSSIAN gets the cross.
        if (language == LANG_RUSSIAN) {
            p.fillRect(QRectF(flag.left(), flag.top(), flag.width(), flag.height() / 3), Qt::white);
            p.fillRect(QRectF(flag.left(), flag.top() + flag.height() / 3, flag.width(), flag.height() / 3),
                       QColor(0, 57, 166));
            p.fillRect(
                QRectF(flag.left(), flag.top() + 2 * flag.height() / 3, flag.width(), flag.height() / 3),
                QColor(213, 43, 30));
        } else {
            // English: a red cross on white, plain enough to read at 16 pixels.
            p.fillRect(flag, Qt::white);
            p.fillRect(QRectF(6.5, flag.top(), 3, flag.height()), QColor(200, 16, 46));
            p.fillRect(QRectF(flag.left(), 6.5, flag.width(), 3), QColor(200, 16, 46));
        }
        p.setPen(QPen(QColor(120, 120, 120), 0.6));
        p.setBrush(Qt::NoBrush);
        p.drawRect(flag);
    });
}

QIcon exit_icon() {
    return drawn([](QPainter& p, double) {
        p.setPen(QPen(QColor(190, 40, 40), 2.0, Qt::SolidLine, Qt::RoundCap));
        // Angles are in sixteenths of a degree. The arc starts at 120° and runs 300°, leaving a
        // 60° gap at the top where the vertical stroke goes.
        p.drawArc(QRectF(2.5, 2.5, 11, 11), 120 * 16, 300 * 16);
        p.drawLine(QPointF(8, 1.5), QPointF(8, 7.5));
    });
}

QIcon contacts_icon() {
    return drawn([](QPainter& p, double) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(40, 120, 200));
        p.drawEllipse(QRectF(1, 1, 14, 14));
        p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap));
        p.drawPoint(QPointF(8, 4.6));
        p.drawLine(QPointF(8, 7.5), QPointF(8, 12));
    });
}

QIcon application_icon() {
    const std::vector<uint8_t> rgb = report_logo_rgb();
    // A QImage over an outside buffer does not own it, and rgb is freed at return, so the image is
    // copied before it becomes the pixmap.
    const QImage logo(rgb.data(), kLogoWidth, kLogoHeight, kLogoWidth * 3, QImage::Format_RGB888);
    return QIcon(QPixmap::fromImage(logo.copy()));
}

} // namespace qm
