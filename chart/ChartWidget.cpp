/*
 * A QWidget that holds a chart, paints it through a painter canvas at each paint event and keeps
 * the plot area it got. The mouse handlers turn pixels back into chart values with that stored
 * area, so they act on the frame the user sees. A right-button drag sets new ranges, a left-button
 * drag shifts them, and other moves show the tip of a nearby point. zoomed_ records that the
 * person chose the ranges: fit clears it, follow leaves such ranges alone, and each ends with
 * update() to repaint.
 */
#include "chart/ChartWidget.h"

#include "chart/ChartPainterCanvas.h"

#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

namespace qm {

TChartWidget::TChartWidget(QWidget* parent)
    : QWidget(parent) {
    // Mouse tracking delivers move events with no button held, which the hover tips need.
    setMouseTracking(true);
    setAutoFillBackground(true);
    // The window colour is set to white and filled automatically, so the chart paints on white.
    QPalette colours = palette();
    colours.setColor(QPalette::Window, Qt::white);
    setPalette(colours);
}

void TChartWidget::fit() {
    zoomed_ = false;
    chart_.fit_series();
    update();
}

void TChartWidget::follow() {
    if (!zoomed_)
        chart_.fit_series();
    update();
}

void TChartWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    TChartPainterCanvas canvas(painter);
    chart_.paint(canvas, 0, 0, width(), height());
    // Taken with the same canvas right after painting, so its fonts and label sizes match what was
    // drawn.
    area_ = chart_.plot_area(canvas, 0, 0, width(), height());
    // While the right button is held, a dotted rectangle runs from the press point to the cursor;
    // mouseMoveEvent asks for each repaint.
    if (zoom_from_) {
        const QPoint to = mapFromGlobal(QCursor::pos());
        painter.setPen(QPen(Qt::black, 1, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRect(*zoom_from_, to).normalized());
    }
}

double TChartWidget::x_value(int pixel) const {
    const double span = chart_.bottom_max - chart_.bottom_min;
    // A linear map from the last plot area to the value range; std::max(1, ...) keeps the division
    // defined before the first paint, when the area is all zeros. Example: area 50..450, range
    // 0..4000, pixel 250 gives 0 + 200 / 400 * 4000 = 2000.
    return chart_.bottom_min + double(pixel - area_.left) / std::max(1, area_.right - area_.left) * span;
}

double TChartWidget::y_value(int pixel) const {
    const double span = chart_.left_max - chart_.left_min;
    // Pixel rows grow downwards while values grow upwards, so the distance is measured from the
    // bottom edge.
    return chart_.left_min + double(area_.bottom - pixel) / std::max(1, area_.bottom - area_.top) * span;
}

void TChartWidget::mousePressEvent(QMouseEvent* event) {
    if (!navigable_)
        return QWidget::mousePressEvent(event);
    const QPoint at = event->position().toPoint();
    // A right press starts a zoom rectangle and a left press starts a scroll; other buttons do
    // nothing.
    if (event->button() == Qt::RightButton)
        zoom_from_ = at;
    else if (event->button() == Qt::LeftButton)
        scroll_from_ = at;
}

void TChartWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (!navigable_)
        return QWidget::mouseReleaseEvent(event);
    const QPoint at = event->position().toPoint();
    if (event->button() == Qt::RightButton && zoom_from_) {
        const QPoint from = *zoom_from_;
        zoom_from_.reset();
        // A drag that ends left of or above its start shows everything again through fit.
        if (at.x() < from.x() || at.y() < from.y()) {
            fit();
        } else if (at.x() - from.x() > 4 && at.y() - from.y() > 4) {
            const double x0 = x_value(from.x()), x1 = x_value(at.x());
            // The release point is the lower pixel row, so it gives the lower value and the press
            // point the upper.
            const double y0 = y_value(at.y()), y1 = y_value(from.y());
            chart_.bottom_min = x0;
            chart_.bottom_max = x1;
            chart_.left_min = y0;
            chart_.left_max = y1;
            zoomed_ = true;
        }
        update();
    } else if (event->button() == Qt::LeftButton) {
        scroll_from_.reset();
    }
}

void TChartWidget::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    if (navigable_ && scroll_from_ && (event->buttons() & Qt::LeftButton)) {
        // The value under the old point minus the value under the new one, so dragging right moves
        // the ranges left and the lines follow the cursor.
        const double dx = x_value(scroll_from_->x()) - x_value(at.x());
        const double dy = y_value(scroll_from_->y()) - y_value(at.y());
        chart_.bottom_min += dx;
        chart_.bottom_max += dx;
        chart_.left_min += dy;
        chart_.left_max += dy;
        // The start moves to the cursor at each event, so each shift counts only the distance
        // since the last one.
        scroll_from_ = at;
        zoomed_ = true;
        update();
        return;
    }
    // During a zoom drag, moves only redraw the rectangle and show no tip.
    if (zoom_from_) {
        update();
        return;
    }
    show_tip(event);
}

void TChartWidget::show_tip(QMouseEvent* event) {
    // Where the plot lay when it was last painted: the tip is for what the user sees.
    const QPoint at = event->position().toPoint();
    QString text;
    if (tip_) {
        // Points of the main line are searched first within 6 pixels; the series are searched only
        // when that gives no text.
        if (const auto index = chart_.point_at(area_, at.x(), at.y(), 6))
            text = tip_(chart_.points[*index].source);
    }
    if (text.isEmpty() && series_tip_) {
        if (const auto found = chart_.series_point_at(area_, at.x(), at.y(), 6))
            text = series_tip_(found->first, found->second);
    }
    // A timeout of -1 keeps the tip until hideText or a move away, as each move without text hides
    // it.
    if (!text.isEmpty())
        QToolTip::showText(event->globalPosition().toPoint(), text, this, QRect(), -1);
    else
        QToolTip::hideText();
}

} // namespace qm
