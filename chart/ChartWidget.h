#pragma once

#include "chart/Chart.h"

#include <QPoint>
#include <QWidget>
#include <functional>
#include <optional>

namespace qm {

// The chart on a window. Hovering a point shows its tip, which stays until the mouse moves off. A chart
// that can be navigated zooms into the rectangle dragged with the right button (dragged up and to the left,
// it shows everything again) and scrolls with the left button.
class TChartWidget : public QWidget {
    Q_OBJECT
public:
    explicit TChartWidget(QWidget* parent = nullptr);

    TChart& chart() { return chart_; }
    const TChart& chart() const { return chart_; }
    // The tip of a chart point, given the point's source index.
    void set_tip(std::function<QString(std::size_t source)> tip) { tip_ = std::move(tip); }
    // The tip of a point of a further series.
    void set_series_tip(std::function<QString(std::size_t series, std::size_t point)> tip) {
        series_tip_ = std::move(tip);
    }

    void set_navigable(bool navigable) { navigable_ = navigable; }
    // Whether the person has zoomed or scrolled: then new points leave the ranges alone.
    bool zoomed() const { return zoomed_; }
    // Every visible series in view again, and the person's zoom forgotten.
    void fit();
    // The ranges follow the series, unless the person has chosen them.
    void follow();

    // The plot area as last painted, for tests that drive the mouse.
    TChart::TPlotArea plot_area() const { return area_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void show_tip(QMouseEvent* event);
    double x_value(int pixel) const;
    double y_value(int pixel) const;

    TChart chart_;
    TChart::TPlotArea area_{0, 0, 0, 0};
    std::function<QString(std::size_t)> tip_;
    std::function<QString(std::size_t, std::size_t)> series_tip_;
    bool navigable_ = false;
    bool zoomed_ = false;
    std::optional<QPoint> zoom_from_;   // right button down here
    std::optional<QPoint> scroll_from_; // left button down here
};

} // namespace qm
