#include "report/PdfTable.h"

#include "PdfContent.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>

namespace qm {
namespace {

// A one-page document with uncompressed content, to read back what a table drew.
class PdfTable : public ::testing::Test {
protected:
    void SetUp() override {
        doc = HPDF_New(nullptr, nullptr);
        page = HPDF_AddPage(doc);
        pdf_table_anchor_top_left(false);
    }
    void TearDown() override {
        HPDF_Free(doc);
        pdf_table_anchor_top_left(false);
    }

    test::TPageContent drawn() { return test::first_page_content(doc); }

    static float cell_width(pdf_table* table, unsigned col) {
        float x, y, w, h;
        pdf_table_cell_geometry(table, 0, col, &x, &y, &w, &h);
        return w;
    }

    HPDF_Doc doc = nullptr;
    HPDF_Page page = nullptr;
};

struct TableDeleter {
    void operator()(pdf_table* t) const { pdf_table_destroy(t); }
};
using Table = std::unique_ptr<pdf_table, TableDeleter>;

TEST_F(PdfTable, UnsetColumnsShareTheRest) {
    struct Case {
        unsigned cols;
        std::vector<std::pair<unsigned, float>> set;
        std::vector<float> expected; // percent of the width
    };
    const Case cases[] = {
        {8, {{0, 5}, {1, 15}, {2, 10}, {6, 12}, {7, 8}}, {5, 15, 10, 16.6667f, 16.6667f, 16.6667f, 12, 8}},
        {5, {{0, 10}, {2, 15}}, {10, 25, 15, 25, 25}},
    };
    for (const Case& c : cases) {
        Table table(pdf_table_create(2, c.cols, nullptr));
        for (const auto& [col, percent] : c.set)
            ASSERT_EQ(pdf_table_set_col_width(table.get(), col, percent), 0);
        ASSERT_EQ(pdf_table_stroke(doc, page, table.get(), 0, 0, 1000, 100), 0);
        for (unsigned col = 0; col < c.cols; ++col)
            EXPECT_NEAR(cell_width(table.get(), col), c.expected[col] * 10, 0.01) << col;
    }
}

TEST_F(PdfTable, WidthsOver100PercentDrawNothing) {
    Table table(pdf_table_create(2, 3, nullptr));
    pdf_table_set_col_width(table.get(), 0, 50);
    pdf_table_set_col_width(table.get(), 1, 51);
    EXPECT_EQ(pdf_table_stroke(doc, page, table.get(), 0, 0, 300, 100), -1);
    EXPECT_EQ(pdf_table_last_error().code, PDF_TABLE_ERR_WIDTH_OVER_100);
    EXPECT_STREQ(pdf_table_error_message(PDF_TABLE_ERR_WIDTH_OVER_100), "Total column width exceeds 100%");
    EXPECT_TRUE(drawn().rects.empty());
}

TEST_F(PdfTable, TooNarrowShareFails) {
    Table table(pdf_table_create(1, 3, nullptr));
    pdf_table_set_col_width(table.get(), 0, 50);
    pdf_table_set_col_width(table.get(), 1, 49);
    EXPECT_EQ(pdf_table_stroke(doc, page, table.get(), 0, 0, 300, 100), -1);
    EXPECT_EQ(pdf_table_last_error().code, PDF_TABLE_ERR_WIDTH_TOO_SMALL);
}

TEST_F(PdfTable, AutomaticHeight) {
    Table table(pdf_table_create(10, 2, nullptr));
    pdf_table_use_labels(table.get(), false);
    ASSERT_EQ(pdf_table_stroke(doc, page, table.get(), 50, 50, 200, 0), 0);
    EXPECT_FLOAT_EQ(pdf_table_last_auto_height(), 150.0f);
    const test::TRect outer = drawn().rects.back();
    EXPECT_DOUBLE_EQ(outer.h, 150.0);

    ASSERT_EQ(pdf_table_stroke(doc, page, table.get(), 50, 300, 200, 80), 0);
    EXPECT_FLOAT_EQ(pdf_table_last_auto_height(), 0.0f);
}

TEST_F(PdfTable, SpanningCellIsDrawnOnce) {
    Table table(pdf_table_create(3, 2, nullptr));
    pdf_table_use_labels(table.get(), false);
    ASSERT_EQ(pdf_table_set_cell(table.get(), 0, 0, nullptr, "span"), 0);
    ASSERT_EQ(pdf_table_set_span(table.get(), 0, 0, 3, 1), 0);
    EXPECT_EQ(pdf_table_set_cell(table.get(), 1, 0, nullptr, "x"), -1);
    EXPECT_EQ(pdf_table_last_error().code, PDF_TABLE_ERR_SPANNED);
    EXPECT_EQ(pdf_table_set_span(table.get(), 1, 1, 3, 1), -1);
    EXPECT_EQ(pdf_table_last_error().code, PDF_TABLE_ERR_SPAN_OUTSIDE);
    EXPECT_EQ(pdf_table_set_cell(table.get(), 3, 0, nullptr, "x"), -1);
    EXPECT_EQ(pdf_table_last_error().code, PDF_TABLE_ERR_CELL_OUTSIDE);

    ASSERT_EQ(pdf_table_stroke(doc, page, table.get(), 0, 0, 200, 90), 0);
    const test::TPageContent content = drawn();
    // The background and the outer border as rectangles; the grid as lines, each edge once: the spanning
    // cell's frame has no lines across it, the cells of column 1 are split at 30 and 60.
    ASSERT_EQ(content.rects.size(), 2u);
    std::vector<std::array<double, 4>> lines;
    for (const test::TLine& l : content.lines) // each line from its lower left end
        lines.push_back(std::make_pair(l.x0, l.y0) < std::make_pair(l.x1, l.y1)
                            ? std::array<double, 4>{l.x0, l.y0, l.x1, l.y1}
                            : std::array<double, 4>{l.x1, l.y1, l.x0, l.y0});
    std::sort(lines.begin(), lines.end());
    const std::vector<std::array<double, 4>> expected = {
        {0, 0, 0, 90},      {0, 0, 200, 0},     {0, 90, 200, 90}, {100, 0, 100, 90},
        {100, 30, 200, 30}, {100, 60, 200, 60}, {200, 0, 200, 90}};
    EXPECT_EQ(lines, expected);
    int shown = 0;
    for (const auto& t : content.texts)
        shown += t.text == "span";
    EXPECT_EQ(shown, 1);
}

TEST_F(PdfTable, AnchoredAtTheTopLeft) {
    pdf_table_anchor_top_left(true);
    Table table(pdf_table_create(2, 2, nullptr));
    ASSERT_EQ(pdf_table_stroke(doc, page, table.get(), 28.35f, 28.35f, 200, 60), 0);
    const test::TRect outer = drawn().rects.back();
    EXPECT_NEAR(test::mm_from_top(outer.y + outer.h), 10.0, 0.01);
}

TEST_F(PdfTable, HandlesAreChecked) {
    EXPECT_EQ(pdf_table_set_cell(nullptr, 0, 0, nullptr, nullptr), -1);
    EXPECT_EQ(pdf_table_last_error().code, PDF_TABLE_ERR_NULL_HANDLE);
    Table table(pdf_table_create(1, 1, nullptr));
    EXPECT_EQ(pdf_table_stroke(nullptr, page, table.get(), 0, 0, 10, 10), -1);
    EXPECT_EQ(pdf_table_last_error().code, PDF_TABLE_ERR_INVALID_HANDLE);
}

// A table's shape as the report gives it: size, column widths and spans, drawn at a place that falls
// between whole points.
struct TLayout {
    const char* what;
    unsigned rows, cols;
    std::vector<std::pair<unsigned, float>> widths;
    std::vector<std::array<unsigned, 4>> spans; // row, column, rowspan, colspan
    float x, y, width, height;
};

const TLayout kLayouts[] = {
    {"the zone table",
     6,
     8,
     {{0, 5}, {1, 15}, {2, 10}, {6, 12}, {7, 8}},
     {{0, 0, 3, 1},
      {0, 1, 1, 4},
      {0, 5, 1, 3},
      {1, 1, 2, 1},
      {1, 2, 2, 1},
      {1, 3, 2, 1},
      {1, 4, 2, 1},
      {1, 5, 2, 1},
      {1, 6, 2, 1},
      {1, 7, 2, 1}},
     28.346457f,
     611.57f,
     538.5827f,
     90},
    {"a full points block",
     102,
     5,
     {{0, 10}, {2, 15}},
     {{0, 0, 2, 1}, {0, 1, 2, 1}, {0, 2, 2, 1}, {0, 3, 2, 1}, {0, 4, 2, 1}},
     28.346457f,
     28.346457f,
     269.29135f,
     784.30707f},
    {"a second block of three points",
     5,
     5,
     {{0, 10}, {2, 15}},
     {{0, 0, 2, 1}, {0, 1, 2, 1}, {0, 2, 2, 1}, {0, 3, 2, 1}, {0, 4, 2, 1}},
     297.63779f,
     773.19f,
     269.29135f,
     38.44f},
};

Table make_table(const TLayout& layout) {
    Table table(pdf_table_create(layout.rows, layout.cols, nullptr));
    pdf_table_use_labels(table.get(), false);
    for (const auto& [col, percent] : layout.widths)
        pdf_table_set_col_width(table.get(), col, percent);
    for (const auto& [row, col, rowspan, colspan] : layout.spans)
        pdf_table_set_span(table.get(), row, col, rowspan, colspan);
    return table;
}

// Calls f with each cell that is drawn (not covered by another's span) and its rectangle on the page.
void for_each_cell(pdf_table* table, const TLayout& layout,
                   const std::function<void(unsigned, unsigned, const test::TRect&)>& f) {
    std::vector<bool> covered(std::size_t(layout.rows) * layout.cols, false);
    for (const auto& [row, col, rowspan, colspan] : layout.spans)
        for (unsigned r = row; r < row + rowspan; ++r)
            for (unsigned c = col; c < col + colspan; ++c)
                covered[std::size_t(r) * layout.cols + c] = r != row || c != col;
    for (unsigned r = 0; r < layout.rows; ++r)
        for (unsigned c = 0; c < layout.cols; ++c) {
            if (covered[std::size_t(r) * layout.cols + c])
                continue;
            float x, y, w, h;
            pdf_table_cell_geometry(table, r, c, &x, &y, &w, &h);
            f(r, c, test::TRect{layout.x + x, layout.y + y, w, h});
        }
}

// Lines may sit off a cell's exact edge by a sixteenth of a point at most (a forty-fifth of a millimetre),
// texts off their exact place by a little more: far below what the eye or a printer resolves.
constexpr double kSlack = 1.0 / 16 + 1e-3;
constexpr double kTextSlack = 0.1;

// Every stroke of a page as a line: its lines and the sides of its stroked rectangles.
std::vector<test::TLine> strokes(const test::TPageContent& content) {
    std::vector<test::TLine> lines = content.lines;
    for (const test::TRect& r : content.rects) {
        if (!r.stroked)
            continue;
        lines.push_back({r.x, r.y, r.x + r.w, r.y});
        lines.push_back({r.x, r.y + r.h, r.x + r.w, r.y + r.h});
        lines.push_back({r.x, r.y, r.x, r.y + r.h});
        lines.push_back({r.x + r.w, r.y, r.x + r.w, r.y + r.h});
    }
    return lines;
}

// Whether the lines along one coordinate cover [from, to] without a gap.
bool covered_by(const std::vector<test::TLine>& lines, bool horizontal, double at, double from, double to) {
    std::vector<std::pair<double, double>> spans;
    for (const test::TLine& l : lines) {
        const bool is_horizontal = l.y0 == l.y1;
        if (is_horizontal != horizontal || (l.x0 == l.x1 && l.y0 == l.y1))
            continue;
        const double line_at = horizontal ? l.y0 : l.x0;
        if (std::abs(line_at - at) > kSlack)
            continue;
        const double a = horizontal ? l.x0 : l.y0, b = horizontal ? l.x1 : l.y1;
        spans.emplace_back(std::min(a, b), std::max(a, b));
    }
    std::sort(spans.begin(), spans.end());
    double reached = from + kSlack;
    for (const auto& [a, b] : spans)
        if (a <= reached)
            reached = std::max(reached, b);
    return reached >= to - kSlack;
}

// Every edge of every cell is drawn; no line runs through a cell, so a cell that spans rows or columns has
// no line across it.
TEST_F(PdfTable, GridLinesLieOnEveryCellEdgeAndNowhereElse) {
    for (const TLayout& layout : kLayouts) {
        SCOPED_TRACE(layout.what);
        TearDown(); // a fresh page for each table
        SetUp();
        Table table = make_table(layout);
        ASSERT_EQ(pdf_table_stroke(doc, page, table.get(), layout.x, layout.y, layout.width, layout.height),
                  0);
        const std::vector<test::TLine> lines = strokes(drawn());
        for_each_cell(table.get(), layout, [&](unsigned r, unsigned c, const test::TRect& cell) {
            SCOPED_TRACE(testing::Message() << "cell " << r << "," << c);
            EXPECT_TRUE(covered_by(lines, true, cell.y, cell.x, cell.x + cell.w)) << "bottom edge";
            EXPECT_TRUE(covered_by(lines, true, cell.y + cell.h, cell.x, cell.x + cell.w)) << "top edge";
            EXPECT_TRUE(covered_by(lines, false, cell.x, cell.y, cell.y + cell.h)) << "left edge";
            EXPECT_TRUE(covered_by(lines, false, cell.x + cell.w, cell.y, cell.y + cell.h)) << "right edge";
            for (const test::TLine& l : lines) {
                const double x0 = std::min(l.x0, l.x1), x1 = std::max(l.x0, l.x1);
                const double y0 = std::min(l.y0, l.y1), y1 = std::max(l.y0, l.y1);
                const bool across = x1 > cell.x + kSlack && x0 < cell.x + cell.w - kSlack &&
                                    y1 > cell.y + kSlack && y0 < cell.y + cell.h - kSlack;
                EXPECT_FALSE(across) << "a line from " << l.x0 << "," << l.y0 << " to " << l.x1 << ","
                                     << l.y1;
            }
        });
    }
}

// A cell's own background fills exactly its rectangle in its colour; cells of the table's colour and cells
// of another colour next to it are not painted over.
TEST_F(PdfTable, CellBackgroundsFillTheirCellsInTheirColour) {
    const float a[3] = {0.9f, 0.9f, 0.97f}, b[3] = {0.9f, 0.9f, 0.9f}, white[3] = {1, 1, 1};
    const float ink[3] = {0.2f, 0, 0};
    const TLayout layout = {"", 3, 6, {}, {{0, 4, 2, 1}}, 28.346457f, 100.3f, 400.1f, 45.7f};
    Table table = make_table(layout);
    // Row 0: a a b [a over two rows] white-styled; row 1: plain cells; row 2: a run of a.
    const float* colours[3][6] = {
        {a, a, b, a, a, white}, {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}, {a, a, a, a, a, a}};
    for (unsigned r = 0; r < 3; ++r)
        for (unsigned c = 0; c < 6; ++c)
            if (colours[r][c] != nullptr && !(r == 1 && c == 4))
                pdf_table_set_cell_style(table.get(), r, c, "Helvetica", 8, ink, colours[r][c]);
    ASSERT_EQ(pdf_table_stroke(doc, page, table.get(), layout.x, layout.y, layout.width, layout.height), 0);
    const test::TPageContent content = drawn();
    // The table's own background is the first filled rectangle; the cells' fills follow.
    std::vector<test::TRect> fills;
    std::copy_if(content.rects.begin(), content.rects.end(), std::back_inserter(fills),
                 [](const test::TRect& r) { return !r.stroked; });
    ASSERT_FALSE(fills.empty());
    fills.erase(fills.begin());
    const auto holds = [](const test::TRect& fill, const test::TRect& cell) {
        return fill.x <= cell.x + kSlack && fill.x + fill.w >= cell.x + cell.w - kSlack &&
               fill.y <= cell.y + kSlack && fill.y + fill.h >= cell.y + cell.h - kSlack;
    };
    const auto overlaps = [](const test::TRect& fill, const test::TRect& cell) {
        return fill.x < cell.x + cell.w - kSlack && cell.x < fill.x + fill.w - kSlack &&
               fill.y < cell.y + cell.h - kSlack && cell.y < fill.y + fill.h - kSlack;
    };
    for_each_cell(table.get(), layout, [&](unsigned r, unsigned c, const test::TRect& cell) {
        SCOPED_TRACE(testing::Message() << "cell " << r << "," << c);
        const float* colour = colours[r][c];
        const bool painted = colour != nullptr && colour != white;
        bool held = false;
        for (const test::TRect& fill : fills) {
            if (!overlaps(fill, cell))
                continue;
            EXPECT_TRUE(painted) << "a fill over a cell of the table's colour";
            if (painted) {
                for (int k = 0; k < 3; ++k)
                    EXPECT_NEAR(fill.fill[std::size_t(k)], colour[k], 1e-4) << "a fill of another colour";
                held = held || holds(fill, cell);
            }
        }
        EXPECT_EQ(held, painted);
    });
}

// One-line texts stand where TextRect would put them: centred across the cell, the baseline the face's
// ascent below the cell's top edge.
TEST_F(PdfTable, OneLineTextsAreCentredBelowTheCellsTop) {
    const TLayout& layout = kLayouts[1];
    Table table = make_table(layout);
    const char* texts[] = {"1", "10.10.2025", "04:33", "16h. 40m.", "-3.4 C"};
    for (unsigned r = 2; r < 8; ++r)
        for (unsigned c = 0; c < 5; ++c) {
            pdf_table_set_cell(table.get(), r, c, nullptr, texts[c]);
            const float grey[3] = {0.2f, 0.2f, 0.2f}, white[3] = {1, 1, 1};
            pdf_table_set_cell_style(table.get(), r, c, "Courier", 6, grey, white);
        }
    ASSERT_EQ(pdf_table_stroke(doc, page, table.get(), layout.x, layout.y, layout.width, layout.height), 0);
    const test::TPageContent content = drawn();
    HPDF_Font courier = HPDF_GetFont(doc, "Courier", "CP1251");
    const double ascent = HPDF_Font_GetBBox(courier).top / 1000.0 * 6;
    std::size_t next = 0;
    for_each_cell(table.get(), layout, [&](unsigned r, unsigned c, const test::TRect& cell) {
        if (r < 2 || r >= 8)
            return;
        SCOPED_TRACE(testing::Message() << "cell " << r << "," << c);
        ASSERT_LT(next, content.texts.size());
        const test::TShownText& shown = content.texts[next++];
        EXPECT_EQ(shown.text, texts[c]);
        const double width = 0.6 * 6 * double(std::strlen(texts[c])); // Courier: 600/1000 em a glyph
        EXPECT_NEAR(shown.x, cell.x + (cell.w - width) / 2, kTextSlack);
        EXPECT_NEAR(shown.y, cell.y + cell.h - ascent, kTextSlack);
    });
    EXPECT_EQ(next, content.texts.size());
}

} // namespace
} // namespace qm
