#pragma once

#include <QString>
#include <cstdint>

namespace qm {

// Colours as 0x00BBGGRR.
using TChartColor = uint32_t;
constexpr TChartColor chart_rgb(int r, int g, int b) {
    return TChartColor(r) | TChartColor(g) << 8 | TChartColor(b) << 16;
}

enum class TPenStyle { Solid, Dash, Dot, DashDot, DashDotDot, Clear };
enum class TPenEnd { Round, Square, Flat };
enum class TPenJoin { Round, Bevel, Mitre };

struct TChartPen {
    TChartColor color = 0;
    float width = 1.0f;
    TPenStyle style = TPenStyle::Solid;
    bool small_dots = false;
    TPenEnd end = TPenEnd::Round;
    TPenJoin join = TPenJoin::Round;
};

struct TChartBrush {
    TChartColor color = chart_rgb(255, 255, 255);
    bool clear = false;
    bool gradient_visible = false;
};

// Text alignment flags, as the chart sets them before writing a text.
constexpr int kTextAlignLeft = 0;
constexpr int kTextAlignRight = 2;
constexpr int kTextAlignCenter = 6;

// What a chart paints with. Coordinates are pixels, y growing downwards; one pixel is one point in a PDF.
// The chart sets the pen, brush and alignment before each primitive.
class TChartCanvas {
public:
    virtual ~TChartCanvas() = default;

    TChartPen pen;
    TChartBrush brush;
    int text_align = kTextAlignLeft;

    // Painting begins: everything is clipped to the chart's rectangle.
    virtual void window_start(int left, int top, int right, int bottom) = 0;
    virtual void fill_rect(int left, int top, int right, int bottom) = 0;
    virtual void rectangle(int x1, int y1, int x2, int y2) = 0;
    virtual void move_to(int x, int y) = 0;
    virtual void line_to(int x, int y) = 0;
    // (x, y) is the top of the text's line, aligned by `text_align`.
    virtual void text_out(int x, int y, const QString& text) = 0;
    // (x, y) is where the baseline of the rotated text starts; the angle counts anticlockwise.
    virtual void rotated_label(int x, int y, double degrees, const QString& text) = 0;
    virtual void clip_rect(int left, int top, int right, int bottom) = 0;
    virtual void unclip() = 0;
    // Point marks. A canvas may leave them out (the PDF does).
    virtual void ellipse(int left, int top, int right, int bottom) = 0;
    virtual int text_width(const QString& text) = 0;
    virtual int text_height(const QString& text) = 0;
};

} // namespace qm
