#pragma once

#include "chart/ChartCanvas.h"

#include <hpdf.h>

namespace qm {

// A chart canvas that draws into a PDF page: lines, filled rectangles, texts and clips become page
// operations; point marks draw nothing. One chart pixel is one point; (0, 0) of the chart lies `x_offset`
// points from the page's left edge and `y_offset` points below its top edge. Texts use the page's current
// font, size and fill colour.
class TTeeHaruCanvas : public TChartCanvas {
public:
    TTeeHaruCanvas(HPDF_Page page, float y_offset, float x_offset);

    void window_start(int left, int top, int right, int bottom) override;
    void fill_rect(int left, int top, int right, int bottom) override;
    void rectangle(int x1, int y1, int x2, int y2) override;
    void move_to(int x, int y) override;
    void line_to(int x, int y) override;
    void text_out(int x, int y, const QString& text) override;
    void rotated_label(int x, int y, double degrees, const QString& text) override;
    void clip_rect(int left, int top, int right, int bottom) override;
    void unclip() override;
    void ellipse(int, int, int, int) override {}
    int text_width(const QString& text) override;
    int text_height(const QString& text) override;

    int clip_depth() const { return clip_depth_; }

private:
    float px(float x) const { return x + x_offset_; }
    float py(float y) const { return page_height_ - (y_offset_ + y); }
    void apply_pen();
    void path_rectangle(int left, int top, int right, int bottom);

    HPDF_Page page_;
    float x_offset_;
    float y_offset_;
    float page_height_;
    float current_x_ = 0;
    float current_y_ = 0;
    int clip_depth_ = 0;
    int last_clip_[4] = {0, 0, 0, 0};
};

// A colour 0x00BBGGRR as PDF components: each byte divided by 256.
void chart_colour_components(TChartColor colour, float& r, float& g, float& b);

} // namespace qm
