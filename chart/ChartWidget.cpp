#include "chart/ChartWidget.h"

#include "chart/ChartPainterCanvas.h"

#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

namespace qm {

TChartWidget::TChartWidget(QWidget* parent)
    : QWidget(parent) {
    setMouseTracking(true);
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, Qt::white);
    setPalette(colours);
}

void TChartWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    TChartPainterCanvas canvas(painter);
    chart_.paint(canvas, 0, 0, width(), height());
    area_ = chart_.plot_area(canvas, 0, 0, width(), height());
}

void TChartWidget::mouseMoveEvent(QMouseEvent* event) {
    if (!tip_)
        return;
    // Where the plot lay when it was last painted: the tip is for what the user sees.
    const QPoint at = event->position().toPoint();
    const auto index = chart_.point_at(area_, at.x(), at.y(), 6);
    if (index)
        QToolTip::showText(event->globalPosition().toPoint(), tip_(chart_.points[*index].source), this,
                           QRect(), -1);
    else
        QToolTip::hideText();
}

} // namespace qm
