/*
 * Declares the canvas that draws the chart's primitives on a QPainter, and the conversion from the
 * chart's packed colours to QColor.
 */
#pragma once

#include "chart/ChartCanvas.h"

#include <QPainter>

namespace qm {

// The chart on screen: the same primitives as the PDF canvas, drawn with QPainter; point marks included.
class TChartPainterCanvas : public TChartCanvas {
public:
    explicit TChartPainterCanvas(QPainter& painter);

    void window_start(int left, int top, int right, int bottom) override;
    void fill_rect(int left, int top, int right, int bottom) override;
    void rectangle(int x1, int y1, int x2, int y2) override;
    void move_to(int x, int y) override;
    void line_to(int x, int y) override;
    void text_out(int x, int y, const QString& text) override;
    void rotated_label(int x, int y, double degrees, const QString& text) override;
    void clip_rect(int left, int top, int right, int bottom) override;
    void unclip() override;
    void ellipse(int left, int top, int right, int bottom) override;
    int text_width(const QString& text) override;
    int text_height(const QString& text) override;

private:
    QPen qt_pen() const;

    // Held by reference: the painter must outlive the canvas, as in the widget's paintEvent, where
    // both live on the stack.
    QPainter& painter_;
    // Where the next line_to starts, set by move_to and advanced by each line_to.
    QPoint current_;
    // How many clip_rect saves unclip may still undo.
    int clip_depth_ = 0;
};

QColor qt_colour(TChartColor colour);

} // namespace qm
