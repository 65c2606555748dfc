#pragma once

#include "chart/ChartCanvas.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

namespace qm {

struct TChartPoint {
    double x = 0;           // seconds (local time)
    double y = 0;           // °C
    bool null = false;      // a gap: the line breaks here
    std::size_t source = 0; // index of the point in what the chart shows (a trip's points)
    bool label_visible = false;
    QStringList label; // lines drawn next to the point when visible
};

// A further line of a chart of several loggers, in its own colour.
struct TChartSeries {
    QString name;
    TChartColor colour = 0;
    bool visible = true;
    std::vector<TChartPoint> points;
};

// A stretch of temperature shaded behind the lines, as a product's budget bands; an edge may be infinite.
struct TChartShade {
    double low = 0;  // °C
    double high = 0; // °C
    TChartColor colour = 0;
};

// A line chart of temperature over time, with a highlighted band: the trip chart of the trips window and the
// report. It knows nothing of where it is drawn; it paints itself through a canvas.
class TChart {
public:
    std::vector<TChartPoint> points;
    double left_min = 0;
    double left_max = 1;
    double bottom_min = 0;
    double bottom_max = 1;
    std::optional<std::pair<double, double>> band; // lower and upper edge, °C
    QString left_title = QStringLiteral("°C");
    std::vector<TChartSeries> series; // drawn over `points`, each in its colour
    std::vector<TChartShade> shades;  // drawn under the band

    TChartColor line_colour = chart_rgb(200, 30, 30);
    float line_width = 3.0f;
    TChartColor band_colour = chart_rgb(192, 255, 192);
    TChartColor band_edge_colour = chart_rgb(60, 150, 60);
    TChartColor grid_colour = chart_rgb(170, 170, 170);
    TChartColor label_fill = chart_rgb(255, 255, 225);

    void clear();
    void paint(TChartCanvas& canvas, int left, int top, int right, int bottom) const;

    // Where the plot area lies within the chart's rectangle, once the axis labels have taken their room.
    struct TPlotArea {
        int left, top, right, bottom;
    };
    TPlotArea plot_area(TChartCanvas& canvas, int left, int top, int right, int bottom) const;

    // The point nearest to a pixel within the plot area, for hover tips; nothing when none is close.
    std::optional<std::size_t> point_at(const TPlotArea& area, int x, int y, int tolerance) const;
    // The same among the visible series: the series' index and the point's.
    std::optional<std::pair<std::size_t, std::size_t>> series_point_at(const TPlotArea& area, int x, int y,
                                                                       int tolerance) const;
    // The value ranges that hold every visible series' points; false when there are none.
    bool fit_series();

    // Axis steps chosen so that labels do not overlap.
    double left_step(int plot_height, int label_height) const;
    double bottom_step(int plot_width, int label_width) const;

private:
    struct TMapping;
    void paint_series(TChartCanvas& canvas, const TMapping& map, const std::vector<TChartPoint>& line,
                      TChartColor colour) const;
    void paint_labels(TChartCanvas& canvas, const TMapping& map, int text_height) const;
};

// A point label's box, in pixels.
struct TLabelBox {
    int left, top, right, bottom;
    bool overlaps(const TLabelBox& other) const {
        return left < other.right && other.left < right && top < other.bottom && other.top < bottom;
    }
};

// The pixel rows that the chart's lines cover in each pixel column of the plot area, with the pen's width
// around them: what a label must keep clear of so that the curve stays readable under it.
class TCurveProfile {
public:
    explicit TCurveProfile(const TChart::TPlotArea& area);
    // A straight stroke from one point to the next, `reach` pixels thick on either side.
    void add_segment(int x0, int y0, int x1, int y1, int reach);
    bool crosses(const TLabelBox& box) const;

private:
    int left_;
    std::vector<int> top_, bottom_; // per column; top_ > bottom_ where no line runs
};

// Where the label of the point at (px, py) goes: above it, else below, else moved aside or further out, so
// that it covers none of the boxes placed before it (the labels at both sides of a break stand close
// together) and, where a curve is given, none of its strokes; within the plot area where it fits.
TLabelBox place_label(int px, int py, int width, int height, const TChart::TPlotArea& area,
                      const std::vector<TLabelBox>& placed, const TCurveProfile* curve = nullptr);

// "#,##0.#": thousands separated by commas, at most one decimal.
QString axis_value_text(double value);

} // namespace qm
