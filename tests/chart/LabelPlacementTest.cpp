#include "chart/Chart.h"

#include <array>
#include <cmath>
#include <gtest/gtest.h>

namespace qm {
namespace {

const TChart::TPlotArea kArea{0, 0, 600, 300};

// Labels placed one after another, as the chart paints them: at a break the points on both sides stand a few
// pixels apart (or on one pixel), and no label may cover another.
TEST(LabelPlacement, LabelsAtABreakNeverCoverEachOther) {
    const struct {
        const char* what;
        std::vector<std::pair<int, int>> points;
    } cases[] = {
        {"the two ends of a break, one pixel apart", {{300, 150}, {301, 152}}},
        {"on the same pixel", {{300, 150}, {300, 150}, {300, 150}}},
        {"near the top: below instead", {{200, 10}, {205, 12}}},
        {"near the right edge", {{598, 150}, {599, 150}, {597, 160}}},
        {"two breaks close together", {{100, 150}, {104, 150}, {110, 148}, {114, 149}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<TLabelBox> placed;
        for (const auto& [x, y] : c.points) {
            const TLabelBox box = place_label(x, y, 120, 40, kArea, placed);
            for (const TLabelBox& other : placed)
                EXPECT_FALSE(box.overlaps(other));
            EXPECT_GE(box.left, kArea.left);
            EXPECT_LE(box.right, kArea.right);
            EXPECT_GE(box.top, kArea.top);
            EXPECT_LE(box.bottom, kArea.bottom);
            // The leader line goes straight up or down from the point to the box.
            EXPECT_TRUE(box.left <= x && x <= box.right) << box.left << ".." << box.right << " for " << x;
            placed.push_back(box);
        }
    }
}

TEST(LabelPlacement, AFreeLabelStandsCentredAboveItsPoint) {
    const TLabelBox box = place_label(300, 150, 120, 40, kArea, {});
    EXPECT_EQ(box.left, 240);
    EXPECT_EQ(box.bottom, 150 - 12);
}

// Records the label boxes and the curve's strokes that a chart paints.
class TRecordingCanvas : public TChartCanvas {
public:
    explicit TRecordingCanvas(const TChart& chart)
        : chart_(chart) {}
    void window_start(int, int, int, int) override {}
    void fill_rect(int left, int top, int right, int bottom) override {
        if (brush.color == chart_.label_fill)
            labels.push_back({left, top, right, bottom});
    }
    void rectangle(int, int, int, int) override {}
    void move_to(int x, int y) override { at_ = {x, y}; }
    void line_to(int x, int y) override {
        if (pen.color == chart_.line_colour && pen.width == chart_.line_width)
            strokes.push_back({at_.first, at_.second, x, y});
        at_ = {x, y};
    }
    void text_out(int, int, const QString&) override {}
    void rotated_label(int, int, double, const QString&) override {}
    void clip_rect(int, int, int, int) override {}
    void unclip() override {}
    void ellipse(int, int, int, int) override {}
    int text_width(const QString& text) override { return 6 * int(text.size()); }
    int text_height(const QString&) override { return 12; }

    std::vector<TLabelBox> labels;
    std::vector<std::array<int, 4>> strokes;

private:
    const TChart& chart_;
    std::pair<int, int> at_;
};

// Whether a stroke of the given half width passes over a box: sampled finely along the stroke.
bool stroke_covers(const std::array<int, 4>& s, double half_width, const TLabelBox& box) {
    const double length = std::hypot(s[2] - s[0], s[3] - s[1]);
    const int steps = std::max(1, int(length * 4));
    for (int i = 0; i <= steps; ++i) {
        const double x = s[0] + (s[2] - s[0]) * double(i) / steps;
        const double y = s[1] + (s[3] - s[1]) * double(i) / steps;
        if (x + half_width > box.left && x - half_width < box.right && y + half_width > box.top &&
            y - half_width < box.bottom)
            return true;
    }
    return false;
}

// A trip's chart labels its first and last points. Where the curve climbs or falls steeply next to them,
// a label set straight above (or below) the point would lie over the curve and hide it.
TEST(LabelPlacement, EndLabelsStandClearOfTheCurve) {
    const struct {
        const char* what;
        std::vector<double> temperatures; // one a minute
    } cases[] = {
        {"climbing from the start, falling to the end", {0, 6, 12, 16, 18, 19, 19, 18, 16, 12, 6, 0}},
        {"falling from the start, climbing to the end", {20, 14, 8, 4, 2, 1, 1, 2, 4, 8, 14, 20}},
        {"starting and ending at the top", {20, 20, 19, 16, 10, 4, 1, 0, 1, 4, 10, 16, 19, 20, 20}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TChart chart;
        for (std::size_t k = 0; k < c.temperatures.size(); ++k) {
            TChartPoint p;
            p.x = 60.0 * double(k);
            p.y = c.temperatures[k];
            p.source = k;
            p.label_visible = k == 0 || k + 1 == c.temperatures.size();
            if (p.label_visible)
                p.label = QStringList{QStringLiteral("14.10.2015"), QStringLiteral("22:06 • 4.0°C")};
            chart.points.push_back(p);
        }
        chart.left_min = 0;
        chart.left_max = 20;
        chart.bottom_min = 0;
        chart.bottom_max = 60.0 * double(c.temperatures.size() - 1);
        TRecordingCanvas canvas(chart);
        chart.paint(canvas, 0, 0, 538, 269);
        ASSERT_EQ(canvas.labels.size(), 2u);
        ASSERT_FALSE(canvas.strokes.empty());
        for (const TLabelBox& box : canvas.labels)
            for (const auto& stroke : canvas.strokes)
                EXPECT_FALSE(stroke_covers(stroke, chart.line_width / 2, box))
                    << "label " << box.left << "," << box.top << ".." << box.right << "," << box.bottom
                    << " over the stroke " << stroke[0] << "," << stroke[1] << " to " << stroke[2] << ","
                    << stroke[3];
    }
}

} // namespace
} // namespace qm
