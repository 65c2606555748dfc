/*
 * Draws a time chart onto an abstract canvas and places labels on it. fit_series derives the axis
 * ranges from the visible series. paint then computes the plot area from the label sizes, chooses
 * tick steps, and draws shades, the band, a dashed grid, axes and labels, the lines through
 * paint_series, and finally the point labels through paint_labels. TMapping turns values into
 * pixels inside the plot area, and the hit tests point_at and series_point_at use the same
 * mapping. Each label is placed by place_label, clear of the labels before it and, where possible,
 * clear of a TCurveProfile that records the rows the curves cover in each pixel column.
 */
#include "chart/Chart.h"

#include "text/Formats.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qm {
namespace {

// The spacing in pixels used for every margin between the frame, the labels and the plot area.
constexpr int kGap = 4;
constexpr TChartColor kBlack = chart_rgb(0, 0, 0);

TChartPen make_pen(TChartColor colour, float width, TPenStyle style = TPenStyle::Solid) {
    TChartPen p;
    p.color = colour;
    p.width = width;
    p.style = style;
    return p;
}

// Local seconds as the bottom axis writes them: the date over the time.
QStringList time_label(double seconds) {
    // floor sends fractional seconds down to the second they fall in before they are formatted.
    const auto t = static_cast<int64_t>(std::floor(seconds));
    return {short_date(t), clock_time(t)};
}

} // namespace

// A linear map from values to pixels. y is flipped so that y0 lands on area.bottom. For example,
// with x0 = 0, x1 = 100 and an area from 50 to 250, the value 25 maps to pixel 100. Callers pass
// x1 > x0 and y1 > y0 so the division is never by zero.
struct TChart::TMapping {
    TChart::TPlotArea area;
    double x0, x1, y0, y1;

    int x(double v) const {
        return area.left + int(std::lround((v - x0) / (x1 - x0) * (area.right - area.left)));
    }
    int y(double v) const {
        return area.bottom - int(std::lround((v - y0) / (y1 - y0) * (area.bottom - area.top)));
    }
};

namespace {

// Ticks at whole multiples of the step within the range.
std::vector<double> ticks(double from, double to, double step) {
    std::vector<double> result;
    // The 1e-9 tolerance keeps a multiple that floating-point error puts just outside the range.
    // Values near zero are snapped to 0.0 so they do not print as "-0". For example, from 2.3 to 9
    // with step 2 gives 4, 6 and 8.
    for (double v = std::ceil(from / step - 1e-9) * step; v <= to + 1e-9 * step; v += step)
        result.push_back(std::abs(v) < 1e-9 * step ? 0.0 : v);
    return result;
}

} // namespace

QString axis_value_text(double value) {
    const double rounded = std::round(value * 10.0) / 10.0;
    const bool negative = rounded < 0;
    const long long tenths = std::llabs(std::llround(rounded * 10.0));
    QString whole = QString::number(tenths / 10);
    for (int i = int(whole.size()) - 3; i > 0; i -= 3)
        whole.insert(i, QLatin1Char(','));
    QString text = (negative ? QStringLiteral("-") : QString()) + whole;
    if (tenths % 10 != 0)
        text += QLatin1Char('.') + QString::number(tenths % 10);
    return text;
}

// Keeps the series and the axis ranges, and drops only the main points, the band and the shades.
void TChart::clear() {
    points.clear();
    band.reset();
    shades.clear();
}

// Returns the smallest step whose labels, each label_height + 2 tall, fit the plot height; the
// 1e-6 floor avoids a zero range. For example, a range of 30, a height of 200 and labels 12 tall
// reject 1 (420) and 2 (210) and return 5 (84).
double TChart::left_step(int plot_height, int label_height) const {
    const double range = std::max(left_max - left_min, 1e-6);
    for (double step : {1.0, 2.0, 5.0, 10.0, 20.0, 50.0, 100.0})
        if (range / step * (label_height + 2) <= plot_height)
            return step;
    return 200.0;
}

// The steps are in hours, and each label needs its width plus three gaps. For example, a 48-hour
// range on 600 pixels with 60-pixel labels needs 72 per label, so 1, 2 and 3 hours fail and 6
// hours (576) is returned in seconds.
double TChart::bottom_step(int plot_width, int label_width) const {
    const double range = std::max(bottom_max - bottom_min, 1.0);
    constexpr double kHour = 3600.0;
    for (double step : {1.0, 2.0, 3.0, 6.0, 12.0, 24.0, 48.0, 96.0, 168.0, 336.0, 720.0})
        if (range / (step * kHour) * (label_width + 3 * kGap) <= plot_width)
            return step * kHour;
    return 1440.0 * kHour;
}

TChart::TPlotArea TChart::plot_area(TChartCanvas& canvas, int left, int top, int right, int bottom) const {
    const int text_height = canvas.text_height(QStringLiteral("0"));
    int label_width = 0;
    // Every step left_step can return is a whole number, so its ticks are a subset of these step-1
    // ticks. Measuring these therefore bounds the widest label for any step.
    for (double v : ticks(left_min, left_max, 1.0))
        label_width = std::max(label_width, canvas.text_width(axis_value_text(v)));
    label_width = std::max(label_width, canvas.text_width(axis_value_text(left_min)));
    // On the left the area reserves a gap, the rotated title, a gap, the widest label and a gap.
    // At the bottom it reserves the two text lines of the date and time labels plus three gaps.
    return {left + kGap + text_height + kGap + label_width + kGap, top + 2 * kGap, right - 3 * kGap,
            bottom - 2 * text_height - 3 * kGap};
}

namespace {

// distance is the squared pixel distance of the best point so far. It starts at the limit, so only
// points strictly closer than the limit win.
struct TNearest {
    std::optional<std::size_t> index;
    long distance;
};

template <class Map>
TNearest nearest(const Map& map, const std::vector<TChartPoint>& line, int x, int y, long within) {
    // Skips null points, and on a tie keeps the earlier point because the comparison is strict.
    TNearest best{std::nullopt, within};
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i].null)
            continue;
        const long dx = map.x(line[i].x) - x;
        const long dy = map.y(line[i].y) - y;
        if (dx * dx + dy * dy < best.distance)
            best = {i, dx * dx + dy * dy};
    }
    return best;
}

} // namespace

std::optional<std::size_t> TChart::point_at(const TPlotArea& area, int x, int y, int tolerance) const {
    // A flat range is widened by one so the mapping never divides by zero. The squared tolerance +
    // 1 lets a point exactly tolerance pixels away count under the strict comparison.
    const TMapping map{area, bottom_min, bottom_max > bottom_min ? bottom_max : bottom_min + 1, left_min,
                       left_max > left_min ? left_max : left_min + 1};
    return nearest(map, points, x, y, long(tolerance) * tolerance + 1).index;
}

std::optional<std::pair<std::size_t, std::size_t>> TChart::series_point_at(const TPlotArea& area, int x,
                                                                           int y, int tolerance) const {
    const TMapping map{area, bottom_min, bottom_max > bottom_min ? bottom_max : bottom_min + 1, left_min,
                       left_max > left_min ? left_max : left_min + 1};
    std::optional<std::pair<std::size_t, std::size_t>> best;
    // within shrinks to the best distance found so far, so a later series wins only with a
    // strictly closer point. Hidden series are skipped.
    long within = long(tolerance) * tolerance + 1;
    for (std::size_t s = 0; s < series.size(); ++s) {
        if (!series[s].visible)
            continue;
        const TNearest found = nearest(map, series[s].points, x, y, within);
        if (found.index) {
            best = std::pair(s, *found.index);
            within = found.distance;
        }
    }
    return best;
}

// Ignores hidden series and null or NaN points. With none left it returns false and leaves the
// ranges unchanged. For example, y values from 3.2 to 7.8 give a range of 2 to 9.
bool TChart::fit_series() {
    bool any = false;
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    for (const TChartSeries& s : series) {
        if (!s.visible)
            continue;
        for (const TChartPoint& p : s.points) {
            if (p.null || std::isnan(p.y))
                continue;
            x0 = any ? std::min(x0, p.x) : p.x;
            x1 = any ? std::max(x1, p.x) : p.x;
            y0 = any ? std::min(y0, p.y) : p.y;
            y1 = any ? std::max(y1, p.y) : p.y;
            any = true;
        }
    }
    if (!any)
        return false;
    // A margin of a degree and of a quarter hour, so that no line runs along the frame.
    left_min = std::floor(y0) - 1;
    left_max = std::ceil(y1) + 1;
    bottom_min = x0 - 900;
    // Keeps the bottom range at least an hour wide even for a single point.
    bottom_max = std::max(x1 + 900, bottom_min + 3600);
    return true;
}

void TChart::paint(TChartCanvas& canvas, int left, int top, int right, int bottom) const {
    canvas.window_start(left, top, right, bottom);
    canvas.brush = TChartBrush{};
    canvas.pen = make_pen(kBlack, 1);
    canvas.rectangle(left, top, right, bottom);

    const TPlotArea area = plot_area(canvas, left, top, right, bottom);
    // When the margins leave no plot area, only the frame is drawn, with the same unclip call that
    // ends the normal path.
    if (area.right <= area.left || area.bottom <= area.top) {
        canvas.unclip();
        return;
    }
    const double x1 = bottom_max > bottom_min ? bottom_max : bottom_min + 3600;
    const double y1 = left_max > left_min ? left_max : left_min + 1;
    const TMapping map{area, bottom_min, x1, left_min, y1};
    const int text_height = canvas.text_height(QStringLiteral("0"));
    const double y_step = left_step(area.bottom - area.top, text_height);
    // The labels at bottom_min serve as the width sample for every time label.
    const QStringList sample = time_label(bottom_min);
    const int time_label_width = std::max(canvas.text_width(sample[0]), canvas.text_width(sample[1]));
    const double x_step = bottom_step(area.right - area.left, time_label_width);
    const std::vector<double> y_ticks = ticks(left_min, y1, y_step);
    const std::vector<double> x_ticks = ticks(bottom_min, x1, x_step);

    // The normal zone, then the grid, inside the plot area.
    canvas.clip_rect(area.left, area.top, area.right, area.bottom);
    // Shades are clamped to the visible range, and empty ones are skipped. Because y is flipped,
    // map.y(high) is the upper pixel edge.
    for (const TChartShade& shade : shades) {
        const double low = std::max(shade.low, left_min);
        const double high = std::min(shade.high, y1);
        if (!(low < high))
            continue;
        canvas.brush = TChartBrush{shade.colour, false, false};
        canvas.fill_rect(area.left, map.y(high), area.right, map.y(low));
    }
    if (band) {
        canvas.brush = TChartBrush{band_colour, false, false};
        const int band_top = map.y(band->second);
        const int band_bottom = map.y(band->first);
        canvas.fill_rect(area.left, band_top, area.right, band_bottom);
        canvas.pen = make_pen(band_edge_colour, 1);
        for (int edge : {band_top, band_bottom}) {
            canvas.move_to(area.left, edge);
            canvas.line_to(area.right, edge);
        }
    }
    // The grid is drawn after the fills so its dashes show on top of them.
    canvas.pen = make_pen(grid_colour, 1, TPenStyle::Dash);
    for (double v : y_ticks) {
        canvas.move_to(area.left, map.y(v));
        canvas.line_to(area.right, map.y(v));
    }
    for (double v : x_ticks) {
        canvas.move_to(map.x(v), area.top);
        canvas.line_to(map.x(v), area.bottom);
    }
    canvas.unclip();

    // Axes and their labels.
    canvas.pen = make_pen(kBlack, 1);
    canvas.move_to(area.left, area.top);
    canvas.line_to(area.left, area.bottom);
    canvas.line_to(area.right, area.bottom);
    canvas.text_align = kTextAlignRight;
    // The labels are right-aligned a gap left of the axis and centred vertically on their tick.
    for (double v : y_ticks)
        canvas.text_out(area.left - kGap, map.y(v) - text_height / 2, axis_value_text(v));
    canvas.text_align = kTextAlignCenter;
    for (double v : x_ticks) {
        // A label that would stick out of the chart is left out rather than cut.
        const QStringList lines = time_label(v);
        const int x = map.x(v);
        if (x - time_label_width / 2 < left || x + time_label_width / 2 > right)
            continue;
        canvas.text_out(x, area.bottom + kGap, lines[0]);
        canvas.text_out(x, area.bottom + kGap + text_height, lines[1]);
    }
    canvas.text_align = kTextAlignLeft;
    const int title_width = canvas.text_width(left_title);
    // The start point lies half the title's width below the middle of the plot height, which
    // centres a title of that width along it.
    canvas.rotated_label(left + kGap + text_height, (area.top + area.bottom + title_width) / 2, 90.0,
                         left_title);

    // The main points are drawn first, then the visible series, and the labels last so they cover
    // the lines.
    paint_series(canvas, map, points, line_colour);
    for (const TChartSeries& s : series)
        if (s.visible)
            paint_series(canvas, map, s.points, s.colour);
    paint_labels(canvas, map, text_height);
    canvas.unclip();
}

void TChart::paint_series(TChartCanvas& canvas, const TMapping& map, const std::vector<TChartPoint>& line,
                          TChartColor colour) const {
    // The clip reaches one pixel past the top, right and bottom edges so strokes that lie on those
    // edges are not cut.
    canvas.clip_rect(map.area.left, map.area.top - 1, map.area.right + 1, map.area.bottom + 1);
    canvas.pen = make_pen(colour, line_width);
    // Points that fall on one pixel column draw as its first, lowest, highest and last point: the same
    // picture as all of them, at a fraction of the strokes.
    bool drawing = false;
    int column = 0, first_y = 0, low_y = 0, high_y = 0, last_y = 0;
    // Low means the largest pixel y. For a column whose values are 10, 30, 5 and 20, flush draws
    // to 10, 30, 5 and 20. Its first line_to also joins the previous column's last point to this
    // column.
    auto flush = [&] {
        canvas.line_to(column, first_y);
        canvas.line_to(column, low_y);
        canvas.line_to(column, high_y);
        canvas.line_to(column, last_y);
    };
    for (const TChartPoint& p : line) {
        // A null point breaks the line, so the next point starts with move_to instead of a joining
        // stroke.
        if (p.null) {
            if (drawing)
                flush();
            drawing = false;
            continue;
        }
        const int x = map.x(p.x);
        const int y = map.y(p.y);
        if (!drawing) {
            canvas.move_to(x, y);
            drawing = true;
            column = x;
            first_y = low_y = high_y = last_y = y;
            continue;
        }
        if (x != column) {
            flush();
            column = x;
            first_y = low_y = high_y = last_y = y;
            continue;
        }
        low_y = std::max(low_y, y);
        high_y = std::min(high_y, y);
        last_y = y;
    }
    if (drawing)
        flush();

    // Donut marks, where they can still be told apart.
    const int visible =
        int(std::count_if(line.begin(), line.end(), [](const TChartPoint& p) { return !p.null; }));
    // Marks are drawn only when each visible point gets at least 6 pixels of width. For example,
    // 100 points on a 500-pixel plot need 600 and get no marks.
    if (visible > 0 && visible * 6 <= map.area.right - map.area.left) {
        canvas.pen = make_pen(colour, 1.5f);
        canvas.brush = TChartBrush{chart_rgb(255, 255, 255), false, false};
        for (const TChartPoint& p : line)
            if (!p.null)
                canvas.ellipse(map.x(p.x) - 3, map.y(p.y) - 3, map.x(p.x) + 3, map.y(p.y) + 3);
    }
    canvas.unclip();
}

// Tracks one column for each pixel from area.left to area.right inclusive. A column starts empty,
// with top at the int maximum and bottom at the int minimum, so crosses cannot match it. An
// inverted area gives no columns.
TCurveProfile::TCurveProfile(const TChart::TPlotArea& area)
    : left_(area.left)
    , top_(std::size_t(std::max(0, area.right - area.left + 1)), std::numeric_limits<int>::max())
    , bottom_(top_.size(), std::numeric_limits<int>::min()) {}

void TCurveProfile::add_segment(int x0, int y0, int x1, int y1, int reach) {
    if (x1 < x0) {
        std::swap(x0, x1);
        std::swap(y0, y1);
    }
    // Each column the stroke passes through gets the rows between where the stroke enters and leaves it.
    for (int x = std::max(x0 - reach, left_); x <= x1 + reach; ++x) {
        const std::size_t column = std::size_t(x - left_);
        if (column >= top_.size())
            break;
        // A vertical stroke or a lone point covers the rows between its ends.
        int low = std::min(y0, y1), high = std::max(y0, y1);
        if (x1 != x0) {
            // The stroke is straight: over the column's width (and the pen's reach) its rows lie between
            // those at the two sides.
            const auto y_at = [&](double at) {
                // Clamping makes columns beyond the ends, within the reach, take the end's y. For
                // example, with (10,100) to (20,60), reach 0 and x = 15, the sides give 82 and 78,
                // so the rows are 78 to 82.
                return y0 + std::clamp((at - x0) / double(x1 - x0), 0.0, 1.0) * (y1 - y0);
            };
            const double a = y_at(x - 0.5 - reach), b = y_at(x + 0.5 + reach);
            low = int(std::floor(std::min(a, b)));
            high = int(std::ceil(std::max(a, b)));
        }
        // The pen's reach also widens the column vertically.
        top_[column] = std::min(top_[column], low - reach);
        bottom_[column] = std::max(bottom_[column], high + reach);
    }
}

bool TCurveProfile::crosses(const TLabelBox& box) const {
    // Only columns inside the profile are checked. An empty column never crosses, because its top
    // is greater than any box bottom.
    const int from = std::max(box.left - left_, 0);
    const int to = std::min(box.right - left_, int(top_.size()) - 1);
    for (int column = from; column <= to; ++column)
        if (top_[std::size_t(column)] <= box.bottom && box.top <= bottom_[std::size_t(column)])
            return true;
    return false;
}

TLabelBox place_label(int px, int py, int width, int height, const TChart::TPlotArea& area,
                      const std::vector<TLabelBox>& placed, const TCurveProfile* curve) {
    const auto box_at = [&](int left, int top) {
        // The box is clamped horizontally into the area, but its height is not. clear_of_labels
        // rejects boxes that stick out vertically or overlap a placed label.
        left = std::clamp(left, area.left, std::max(area.left, area.right - width));
        return TLabelBox{left, top, left + width, top + height};
    };
    const auto clear_of_labels = [&](const TLabelBox& box) {
        return box.top >= area.top && box.bottom <= area.bottom &&
               std::none_of(placed.begin(), placed.end(),
                            [&](const TLabelBox& p) { return p.overlaps(box); });
    };
    // The leader line stays vertical: the box is centred on the point, or ends or begins at it. The first
    // round looks for a place clear of the curve too; only when there is none may a label cover the curve.
    const int lefts[] = {px - width / 2, px - width, px};
    for (const bool mind_curve : {true, false}) {
        if (mind_curve && curve == nullptr)
            continue;
        for (int level = 0; level < 8; ++level) {
            // Each level moves one box height plus a gap further out. The first level starts three
            // gaps (12 pixels) from the point. For example, a box 30 tall at py = 200 tries tops
            // of 158 and 212, then 124 and 246.
            const int above = py - 3 * kGap - height - level * (height + kGap);
            const int below = py + 3 * kGap + level * (height + kGap);
            for (const int top : {above, below})
                for (const int left : lefts)
                    if (const TLabelBox box = box_at(left, top);
                        clear_of_labels(box) && (!mind_curve || !curve->crosses(box)))
                        return box;
        }
    }
    // Crowded beyond that: above the point as it always was, or below when the top is too near.
    const int above = py - 3 * kGap - height;
    // This fallback may overlap labels or the curve.
    return box_at(px - width / 2, above < area.top ? py + 3 * kGap : above);
}

// Returns early when no label is shown. Otherwise it records every line that is drawn in the
// profile and places the labels in order, so earlier points get the better places.
void TChart::paint_labels(TChartCanvas& canvas, const TMapping& map, int text_height) const {
    const bool any = std::any_of(points.begin(), points.end(), [](const TChartPoint& p) {
        return !p.null && p.label_visible && !p.label.isEmpty();
    });
    if (!any)
        return;
    TCurveProfile curve(map.area);
    // Half the pen and a little air: a label that merely touches the curve still hides where it turns.
    const int reach = int(std::ceil(line_width / 2)) + kGap / 2;
    const auto trace = [&](const std::vector<TChartPoint>& line) {
        std::optional<std::pair<int, int>> last;
        for (const TChartPoint& p : line) {
            if (p.null) {
                last.reset();
                continue;
            }
            const int x = map.x(p.x), y = map.y(p.y);
            // The first point after a start or a null adds a zero-length segment at itself, so
            // isolated points are covered too.
            curve.add_segment(last ? last->first : x, last ? last->second : y, x, y, reach);
            last = std::pair(x, y);
        }
    };
    trace(points);
    for (const TChartSeries& s : series)
        if (s.visible)
            trace(s.points);
    std::vector<TLabelBox> placed;
    for (const TChartPoint& p : points) {
        if (p.null || !p.label_visible || p.label.isEmpty())
            continue;
        int width = 0;
        for (const QString& line : p.label)
            width = std::max(width, canvas.text_width(line));
        width += 2 * kGap;
        // The box is the widest line plus two gaps wide, and one text line per label line plus a
        // gap tall.
        const int height = int(p.label.size()) * text_height + kGap;
        const int px = map.x(p.x);
        const int py = map.y(p.y);
        const TLabelBox box = place_label(px, py, width, height, map.area, placed, &curve);
        placed.push_back(box);
        canvas.pen = make_pen(kBlack, 1);
        canvas.move_to(px, py);
        // The leader runs from the point to the near edge: the bottom of a box above, or the top
        // of a box below.
        canvas.line_to(px, box.top < py ? box.bottom : box.top);
        canvas.brush = TChartBrush{label_fill, false, false};
        // The box is filled, then outlined as a path, then given centred text with half a gap of
        // padding at the top.
        canvas.fill_rect(box.left, box.top, box.right, box.bottom);
        canvas.move_to(box.left, box.top);
        canvas.line_to(box.right, box.top);
        canvas.line_to(box.right, box.bottom);
        canvas.line_to(box.left, box.bottom);
        canvas.line_to(box.left, box.top);
        canvas.text_align = kTextAlignCenter;
        for (int i = 0; i < p.label.size(); ++i)
            canvas.text_out(box.left + width / 2, box.top + kGap / 2 + i * text_height, p.label[i]);
        canvas.text_align = kTextAlignLeft;
    }
}

} // namespace qm
