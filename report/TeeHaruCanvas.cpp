/*
 * Draws a chart onto a libharu page. The chart issues rectangle, line, text and clip calls in
 * integer canvas coordinates, and each call becomes page operators after passing through px and py
 * with the offsets given at construction. The pen is applied before each stroke, and fills run
 * inside GSave/GRestore so their colour does not leak. Clips nest: each clip_rect saves the
 * graphics state and each unclip restores one, with a depth count keeping the two in step.
 */
#include "report/TeeHaruCanvas.h"

#include "text/Cp1251.h"

#include <algorithm>
#include <cmath>

namespace qm {

void chart_colour_components(TChartColor colour, float& r, float& g, float& b) {
    // Red is in the lowest byte, green in the next and blue in the third; each becomes a fraction
    // below 1.
    r = float(colour & 0xFF) / 256.0f;
    g = float((colour >> 8) & 0xFF) / 256.0f;
    b = float((colour >> 16) & 0xFF) / 256.0f;
}

TTeeHaruCanvas::TTeeHaruCanvas(HPDF_Page page, float y_offset, float x_offset)
    : page_(page)
    , x_offset_(x_offset)
    , y_offset_(y_offset)
    , page_height_(HPDF_Page_GetHeight(page)) {}

void TTeeHaruCanvas::window_start(int left, int top, int right, int bottom) {
    // The clip count restarts with each window, so unclip pairs only with clips made since.
    clip_depth_ = 0;
    clip_rect(left, top, right, bottom);
}

void TTeeHaruCanvas::path_rectangle(int left, int top, int right, int bottom) {
    // HPDF_Page_Rectangle takes a corner and a positive height, so the corner is taken at bottom
    // and the height is bottom - top.
    HPDF_Page_Rectangle(page_, px(float(left)), py(float(bottom)), float(right - left), float(bottom - top));
}

void TTeeHaruCanvas::fill_rect(int left, int top, int right, int bottom) {
    if (brush.clear)
        return;
    HPDF_Page_GSave(page_);
    // With a gradient visible, no fill colour is set and the fill uses whatever colour the page
    // already has.
    if (!brush.gradient_visible) {
        float r, g, b;
        chart_colour_components(brush.color, r, g, b);
        HPDF_Page_SetRGBFill(page_, r, g, b);
    }
    path_rectangle(left, top, right, bottom);
    HPDF_Page_Fill(page_);
    HPDF_Page_GRestore(page_);
}

void TTeeHaruCanvas::rectangle(int x1, int y1, int x2, int y2) {
    // The corners are normalised, so a rectangle given right to left or bottom to top is treated
    // the same.
    const int left = std::min(x1, x2), right = std::max(x1, x2);
    const int top = std::min(y1, y2), bottom = std::max(y1, y2);
    // The chart's background over exactly its clip: the page's white shows through anyway.
    if (left == last_clip_[0] && top == last_clip_[1] && right == last_clip_[2] && bottom == last_clip_[3])
        return;
    fill_rect(left, top, right, bottom);
}

void TTeeHaruCanvas::move_to(int x, int y) {
    current_x_ = float(x);
    current_y_ = float(y);
}

void TTeeHaruCanvas::apply_pen() {
    // small_dots takes precedence over style and gives a one-unit dash.
    if (pen.small_dots) {
        const HPDF_UINT16 dots[] = {1};
        HPDF_Page_SetDash(page_, dots, 1, 0);
    } else {
        switch (pen.style) {
        case TPenStyle::Dash: {
            const HPDF_UINT16 pattern[] = {3};
            HPDF_Page_SetDash(page_, pattern, 1, 0);
            break;
        }
        case TPenStyle::Dot: {
            const HPDF_UINT16 pattern[] = {2};
            HPDF_Page_SetDash(page_, pattern, 1, 1);
            break;
        }
        case TPenStyle::DashDot: {
            const HPDF_UINT16 pattern[] = {3, 2};
            HPDF_Page_SetDash(page_, pattern, 2, 2);
            break;
        }
        case TPenStyle::DashDotDot: {
            const HPDF_UINT16 pattern[] = {3, 1, 1};
            HPDF_Page_SetDash(page_, pattern, 3, 1);
            break;
        }
        default:
            // Solid and any other style clear the dash.
            HPDF_Page_SetDash(page_, nullptr, 0, 0);
            break;
        }
    }
    HPDF_Page_SetLineCap(page_, pen.end == TPenEnd::Round    ? HPDF_ROUND_END
                                : pen.end == TPenEnd::Square ? HPDF_PROJECTING_SCUARE_END
                                                             : HPDF_BUTT_END);
    HPDF_Page_SetLineJoin(page_, pen.join == TPenJoin::Round   ? HPDF_ROUND_JOIN
                                 : pen.join == TPenJoin::Bevel ? HPDF_BEVEL_JOIN
                                                               : HPDF_MITER_JOIN);
    float r, g, b;
    chart_colour_components(pen.color, r, g, b);
    HPDF_Page_SetRGBStroke(page_, r, g, b);
    HPDF_Page_SetLineWidth(page_, pen.width);
}

void TTeeHaruCanvas::line_to(int x, int y) {
    // Each segment is stroked on its own with the pen applied first, so a pen change between
    // segments takes effect; its end becomes the next start.
    apply_pen();
    HPDF_Page_MoveTo(page_, px(current_x_), py(current_y_));
    HPDF_Page_LineTo(page_, px(float(x)), py(float(y)));
    HPDF_Page_Stroke(page_);
    current_x_ = float(x);
    current_y_ = float(y);
}

void TTeeHaruCanvas::text_out(int x, int y, const QString& text) {
    const QByteArray bytes = to_cp1251_lossy(text);
    float left = float(x);
    // The whole flag mask is tested. Centring subtracts half the Windows-1251 text width and
    // truncates: a width of 41 at x 100 starts the text at 79.
    if ((text_align & kTextAlignCenter) == kTextAlignCenter)
        left = std::trunc(float(x) - float(text_width(text)) / 2.0f);
    else if ((text_align & kTextAlignRight) == kTextAlignRight)
        left = std::trunc(float(x) - float(text_width(text)));
    HPDF_Page_BeginText(page_);
    // The baseline is set one leading below the given y, which marks the top of the text.
    HPDF_Page_MoveTextPos(page_, px(left), py(float(y)) - HPDF_Page_GetTextLeading(page_));
    HPDF_Page_ShowText(page_, bytes.constData());
    HPDF_Page_EndText(page_);
}

void TTeeHaruCanvas::rotated_label(int x, int y, double degrees, const QString& text) {
    const QByteArray bytes = to_cp1251_lossy(text);
    const double a = degrees * M_PI / 180.0;
    HPDF_Page_BeginText(page_);
    // A rotation matrix anchored at the given point; positive degrees turn counter-clockwise in
    // page space.
    HPDF_Page_SetTextMatrix(page_, float(std::cos(a)), float(std::sin(a)), float(-std::sin(a)),
                            float(std::cos(a)), px(float(x)), py(float(y)));
    HPDF_Page_ShowText(page_, bytes.constData());
    HPDF_Page_EndText(page_);
}

void TTeeHaruCanvas::clip_rect(int left, int top, int right, int bottom) {
    ++clip_depth_;
    HPDF_Page_GSave(page_);
    path_rectangle(left, top, right, bottom);
    HPDF_Page_Clip(page_);
    // Ends the rectangle path without painting it, after Clip has made it the clipping area.
    HPDF_Page_EndPath(page_);
    // Kept so that rectangle can skip a fill that exactly covers this clip.
    last_clip_[0] = left;
    last_clip_[1] = top;
    last_clip_[2] = right;
    last_clip_[3] = bottom;
}

void TTeeHaruCanvas::unclip() {
    // Extra unclips are ignored, so unclip restores no more states than clip_rect saved.
    if (clip_depth_ <= 0)
        return;
    HPDF_Page_GRestore(page_);
    --clip_depth_;
}

int TTeeHaruCanvas::text_width(const QString& text) {
    return int(std::trunc(HPDF_Page_TextWidth(page_, to_cp1251_lossy(text).constData())));
}

int TTeeHaruCanvas::text_height(const QString&) {
    // The height is the current leading, the same amount text_out lowers the baseline by.
    return int(std::trunc(HPDF_Page_GetTextLeading(page_)));
}

} // namespace qm
