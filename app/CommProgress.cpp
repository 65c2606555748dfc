/*
 * Draws a ring progress indicator and hosts it in a small frameless, always-on-top tool window
 * that communication code drives through two callbacks. The toggle callback either closes the
 * visible window or resets the ring to its minimum, centres the window on the primary screen and
 * shows it. The step callback advances the ring by a twelfth of its range. Because set_position
 * clamps, extra steps leave the ring full.
 */
#include "app/CommProgress.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

namespace qm {

TCircularProgress::TCircularProgress(QWidget* parent)
    : QWidget(parent) {}

void TCircularProgress::set_position(int position) {
    position_ = std::clamp(position, minimum, maximum);
    update();
}

void TCircularProgress::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int side = std::min(width(), height());
    const QRectF ring(width() / 2.0 - side / 2.0 + 5, height() / 2.0 - side / 2.0 + 5, side - 10, side - 10);
    painter.setPen(QPen(QColor(205, 220, 235), 7, Qt::SolidLine, Qt::FlatCap));
    painter.drawEllipse(ring);
    // This is the fraction done, in 0..1. For example, with range 1..13 and position 7, done is 6
    // / 12 = 0.5. std::max(1, …) keeps the divisor non-zero when minimum equals maximum.
    const double done = double(position_ - minimum) / double(std::max(1, maximum - minimum));
    painter.setPen(QPen(QColor(38, 120, 196), 7, Qt::SolidLine, Qt::RoundCap));
    // Qt measures angles in sixteenths of a degree: 90 * 16 is twelve o'clock, and a negative span
    // runs clockwise. With done 0.5 the span is -2880, half a turn.
    painter.drawArc(ring, 90 * 16, -int(std::lround(done * 360 * 16)));
    painter.setPen(QColor(30, 60, 100));
    QFont font = painter.font();
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("%1%").arg(int(std::lround(done * 100))));
}

TCommFrm::TCommFrm(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool)
    , indicator_(new TCircularProgress(this)) {
    setFixedSize(76, 76);
    indicator_->setGeometry(6, 6, 64, 64);
}

void TCommFrm::paintEvent(QPaintEvent*) {
    // The background picture: a soft silver plate with a thin frame.
    QPainter painter(this);
    QLinearGradient plate(0, 0, 0, height());
    plate.setColorAt(0, QColor(250, 251, 253));
    plate.setColorAt(1, QColor(220, 225, 232));
    painter.fillRect(rect(), plate);
    painter.setPen(QColor(160, 168, 180));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void TCommFrm::Step() {
    // With the default range 1..13, each call adds (13 − 1) / 12 = 1, so twelve calls fill the
    // ring.
    indicator_->set_position(indicator_->position() + (indicator_->maximum - indicator_->minimum) / 12);
}

void TCommFrm::Toggle() {
    if (isVisible()) {
        close();
        return;
    }
    indicator_->set_position(indicator_->minimum);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    show();
}

TCommunication::TNotify TCommFrm::step_notify() {
    return [this](TCommunication&) {
        Step();
    };
}

TCommunication::TNotify TCommFrm::toggle_notify() {
    return [this](TCommunication&) {
        Toggle();
    };
}

} // namespace qm
