#pragma once

#include "chart/Chart.h"

#include <QWidget>
#include <functional>

namespace qm {

// The chart on a window. Hovering a point shows its tip, which stays until the mouse moves off.
class TChartWidget : public QWidget {
    Q_OBJECT
public:
    explicit TChartWidget(QWidget* parent = nullptr);

    TChart& chart() { return chart_; }
    const TChart& chart() const { return chart_; }
    // The tip of a chart point, given the point's source index.
    void set_tip(std::function<QString(std::size_t source)> tip) { tip_ = std::move(tip); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    TChart chart_;
    TChart::TPlotArea area_{0, 0, 0, 0};
    std::function<QString(std::size_t)> tip_;
};

} // namespace qm
