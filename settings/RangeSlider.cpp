/*
 * Draws a slider with two thumbs and maps between integer positions and pixels: x_of turns a
 * position into a pixel and position_at turns a pixel back, both leaving kMargin pixels free at
 * each end. The setters clamp, repaint and signal nothing. A press picks the nearest shown thumb
 * into dragging_, and each move with the left button held writes that thumb and emits moved.
 */
#include "settings/RangeSlider.h"

#include <QMouseEvent>
#include <QPainter>

namespace qm {
namespace {

// Keeps a thumb of radius 6, with its 1.5 pen, inside the widget when it is drawn at either end of
// the track.
constexpr int kMargin = 7;

} // namespace

TRangeSlider::TRangeSlider(QWidget* parent)
    : QWidget(parent) {
    setMinimumHeight(20);
}

void TRangeSlider::set_range(int minimum, int maximum) {
    minimum_ = minimum;
    // A maximum below the minimum collapses to the minimum, and the thumbs are then clamped into
    // the new range.
    maximum_ = std::max(minimum, maximum);
    set_positions(lower_, upper_);
}

void TRangeSlider::set_positions(int lower, int upper) {
    lower_ = std::clamp(lower, minimum_, maximum_);
    upper_ = std::clamp(upper, minimum_, maximum_);
    update();
}

void TRangeSlider::set_thumbs_shown(bool lower, bool upper) {
    lower_shown_ = lower;
    upper_shown_ = upper;
    update();
}

void TRangeSlider::set_fill(const QColor& colour) {
    fill_ = colour;
    update();
}

int TRangeSlider::x_of(int position) const {
    const int span = std::max(1, maximum_ - minimum_);
    // Example: width 220 gives a 206-pixel track, and in range 0..100 position 50 lands at 7 + 206
    // * 50 / 100 = 110.
    return kMargin + (width() - 2 * kMargin) * (position - minimum_) / span;
}

int TRangeSlider::position_at(int x) const {
    const int track = std::max(1, width() - 2 * kMargin);
    // Inverse of x_of, using integer division: x 110 at width 220 gives 0 + 103 * 100 / 206 = 50.
    // An x left of the margin gives a position below minimum_, which the caller clamps.
    return minimum_ + (x - kMargin) * (maximum_ - minimum_) / track;
}

void TRangeSlider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int mid = height() / 2;
    const QColor groove = isEnabled() ? QColor(200, 204, 210) : QColor(225, 227, 230);
    painter.setPen(Qt::NoPen);
    painter.setBrush(groove);
    painter.drawRoundedRect(QRect(kMargin, mid - 3, width() - 2 * kMargin, 6), 3, 3);
    painter.setBrush(isEnabled() ? fill_ : fill_.lighter(130));
    // The fill is 6 pixels high like the groove and runs from the lower thumb's pixel to the upper
    // thumb's.
    painter.drawRoundedRect(QRect(QPoint(x_of(lower_), mid - 3), QPoint(x_of(upper_), mid + 2)), 3, 3);
    const QColor thumb = isEnabled() ? QColor(70, 90, 120) : QColor(170, 175, 185);
    painter.setBrush(QColor(250, 250, 252));
    painter.setPen(QPen(thumb, 1.5));
    for (const auto& [shown, position] : {std::pair{lower_shown_, lower_}, std::pair{upper_shown_, upper_}})
        if (shown)
            painter.drawEllipse(QPoint(x_of(position), mid), 6, 6);
}

void TRangeSlider::mousePressEvent(QMouseEvent* event) {
    const int x = int(event->position().x());
    // A hidden thumb gets INT_MAX, so it can never be the nearer one.
    const int to_lower = lower_shown_ ? std::abs(x - x_of(lower_)) : INT_MAX;
    const int to_upper = upper_shown_ ? std::abs(x - x_of(upper_)) : INT_MAX;
    // 0 when neither thumb is shown, so moves are ignored; on a tie the lower thumb wins.
    dragging_ = to_lower == INT_MAX && to_upper == INT_MAX ? 0 : (to_lower <= to_upper ? 1 : 2);
    // The press is handled as the first move, so the chosen thumb jumps to the cursor at once.
    mouseMoveEvent(event);
}

void TRangeSlider::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_ == 0 || !(event->buttons() & Qt::LeftButton))
        return;
    const int position = std::clamp(position_at(int(event->position().x())), minimum_, maximum_);
    if (dragging_ == 1)
        lower_ = position;
    else
        upper_ = position;
    update();
    emit moved(lower_, upper_);
}

} // namespace qm
