#include "chart/Chart.h"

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

} // namespace
} // namespace qm
