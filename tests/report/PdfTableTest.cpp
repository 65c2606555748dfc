#include "report/PdfTable.h"

#include "PdfContent.h"

#include <algorithm>
#include <array>
#include <gtest/gtest.h>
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

} // namespace
} // namespace qm
