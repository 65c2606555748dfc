/*
 * Draws through TTeeHaruCanvas onto a fresh libharu page, then reads the page's content stream
 * back with first_page_content and checks its rectangles, texts and raw operators. Each test gets
 * its own document with Helvetica at 10 and a leading of 12, which TearDown frees, so nothing
 * carries over between tests. The expected y values count down from 841, so a canvas coordinate
 * that grows downwards lands lower on the page.
 */
#include "report/TeeHaruCanvas.h"

#include "PdfContent.h"

#include <QList>
#include <gtest/gtest.h>

namespace qm {
namespace {

class TeeHaruCanvas : public ::testing::Test {
protected:
    void SetUp() override {
        doc = HPDF_New(nullptr, nullptr);
        page = HPDF_AddPage(doc);
        HPDF_Page_SetFontAndSize(page, HPDF_GetFont(doc, "Helvetica", nullptr), 10);
        HPDF_Page_SetTextLeading(page, 12);
    }
    void TearDown() override { HPDF_Free(doc); }

    test::TPageContent drawn() { return test::first_page_content(doc); }

    // Counts content-stream lines whose operator is op: the trimmed line is op alone or ends in a
    // space and op. So "f" does not match "/F1 10 Tf", because a T, not a space, stands before the
    // f. Each comparison adds 0 or 1.
    static int count(const QByteArray& raw, const char* op) {
        int n = 0;
        for (const QByteArray& line : raw.split('\n'))
            n += line.trimmed() == op || line.trimmed().endsWith(QByteArray(" ") + op);
        return n;
    }

    HPDF_Doc doc = nullptr;
    HPDF_Page page = nullptr;
};

TEST_F(TeeHaruCanvas, BackgroundOverTheClipIsLeftOut) {
    TTeeHaruCanvas canvas(page, 100, 20);
    canvas.window_start(0, 0, 200, 100);
    canvas.rectangle(200, 100, 0, 0); // the same rectangle, corners swapped
    canvas.unclip();
    const test::TPageContent content = drawn();
    ASSERT_EQ(content.rects.size(), 1u) << "only the clip";
    // With the canvas made with 100 and 20, the clip comes out at x 20 and y 841 - 200, which is
    // the window's bottom edge of 100 shifted by 100. A rectangle covering the window is
    // background and must add no fill operator.
    EXPECT_DOUBLE_EQ(content.rects[0].x, 20);
    EXPECT_DOUBLE_EQ(content.rects[0].y, 841 - 200);
    EXPECT_EQ(count(content.raw, "f"), 0);
}

TEST_F(TeeHaruCanvas, FillsWithTheBrushUnlessItIsClear) {
    TTeeHaruCanvas canvas(page, 0, 0);
    canvas.brush.clear = true;
    canvas.fill_rect(0, 0, 10, 10);
    canvas.brush.clear = false;
    canvas.brush.color = chart_rgb(255, 128, 0);
    canvas.fill_rect(0, 0, 10, 10);
    const test::TPageContent content = drawn();
    EXPECT_EQ(content.rects.size(), 1u);
    EXPECT_EQ(count(content.raw, "f"), 1);
    // Each channel is divided by 256: 255/256 gives 0.99609 and 128/256 gives 0.5. Only the second
    // rectangle, drawn with the brush not clear, is filled.
    EXPECT_TRUE(content.raw.contains("0.99609 0.5 0 rg")) << content.raw.toStdString();
}

TEST_F(TeeHaruCanvas, TextAlignment) {
    TTeeHaruCanvas canvas(page, 0, 10);
    const int width = canvas.text_width(QStringLiteral("Label"));
    canvas.text_align = kTextAlignLeft;
    canvas.text_out(100, 50, QStringLiteral("Label"));
    canvas.text_align = kTextAlignRight;
    canvas.text_out(100, 50, QStringLiteral("Label"));
    canvas.text_align = kTextAlignCenter;
    canvas.text_out(100, 50, QStringLiteral("Label"));
    const test::TPageContent content = drawn();
    ASSERT_EQ(content.texts.size(), 3u);
    // Left alignment starts at 100 plus the canvas's 10. Right alignment ends there, moving back
    // by the whole measured width. Centre moves back by half the width truncated toward zero, so a
    // width of 25 gives 110 - 12.
    EXPECT_DOUBLE_EQ(content.texts[0].x, 110);
    EXPECT_DOUBLE_EQ(content.texts[1].x, 110 - width);
    EXPECT_DOUBLE_EQ(content.texts[2].x, 110 + std::trunc(-width / 2.0));
    EXPECT_DOUBLE_EQ(content.texts[0].y, 841 - 50 - 12) << "one leading below the top of the line";
}

TEST_F(TeeHaruCanvas, RotatedLabelReadsUpwards) {
    TTeeHaruCanvas canvas(page, 0, 0);
    canvas.rotated_label(30, 200, 90, QStringLiteral("°C"));
    const test::TPageContent content = drawn();
    ASSERT_EQ(content.texts.size(), 1u);
    // The degree sign reaches the page as a single byte ahead of the C.
    EXPECT_EQ(content.texts[0].text, QByteArray("\xB0"
                                                "C"));
    EXPECT_TRUE(content.raw.contains(" 1 -1 ")) << "the text matrix turns a quarter anticlockwise";
}

TEST_F(TeeHaruCanvas, ClipsNestAndUnwindOneByOne) {
    TTeeHaruCanvas canvas(page, 0, 0);
    canvas.unclip(); // nothing in force: nothing happens
    canvas.clip_rect(0, 0, 100, 100);
    canvas.clip_rect(10, 10, 50, 50);
    EXPECT_EQ(canvas.clip_depth(), 2);
    canvas.unclip();
    canvas.unclip();
    canvas.unclip();
    EXPECT_EQ(canvas.clip_depth(), 0);
    const test::TPageContent content = drawn();
    // Each clip_rect saves the graphics state (q) and sets a clip path (W), and each unclip
    // restores once (Q). The third unclip finds nothing left, so there are two of each.
    EXPECT_EQ(count(content.raw, "q"), 2);
    EXPECT_EQ(count(content.raw, "Q"), 2);
    EXPECT_EQ(count(content.raw, "W"), 2);
}

TEST_F(TeeHaruCanvas, LinesCarryThePenAndMarksDrawNothing) {
    TTeeHaruCanvas canvas(page, 0, 0);
    canvas.pen.style = TPenStyle::DashDot;
    canvas.pen.width = 3;
    canvas.pen.end = TPenEnd::Flat;
    canvas.move_to(0, 0);
    canvas.line_to(10, 10);
    canvas.ellipse(0, 0, 10, 10);
    const test::TPageContent content = drawn();
    // DashDot at width 3 gives the dash array [3 2] with phase 2, the width goes out as 3 w, and a
    // flat end as line cap 0. Only the line's stroke (S) appears, because the ellipse adds no
    // curve operator.
    EXPECT_TRUE(content.raw.contains("[3 2 ] 2 d"));
    EXPECT_TRUE(content.raw.contains("3 w"));
    EXPECT_TRUE(content.raw.contains("0 J"));
    EXPECT_EQ(count(content.raw, "S"), 1);
    EXPECT_EQ(count(content.raw, "c"), 0) << "no curves: the mark is left out";
}

} // namespace
} // namespace qm
