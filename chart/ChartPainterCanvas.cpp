/*
 * Draws the chart's primitives with a QPainter. Colours kept as 0x00BBGGRR are unpacked into
 * QColor, and the pen settings are rebuilt into a QPen for each stroke. Text is drawn in black
 * with (x, y) as the top of its line. Clipping is a stack of painter saves: window_start restarts
 * the count and pushes the chart's rectangle, each clip_rect pushes one more narrowed rectangle,
 * and unclip pops only what clip_rect pushed. move_to and line_to share a current point, so
 * consecutive line_to calls draw a polyline.
 */
#include "chart/ChartPainterCanvas.h"

#include <QFontMetrics>

namespace qm {

// The low byte is red, then green, then blue: chart_rgb(200, 30, 30) packs to 0x001E1EC8, and this
// gives back QColor(200, 30, 30).
QColor qt_colour(TChartColor colour) {
    return QColor(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
}

TChartPainterCanvas::TChartPainterCanvas(QPainter& painter)
    : painter_(painter) {
    // Antialiasing stays on for the painter's whole use, so sloped lines and ellipses are
    // smoothed.
    painter_.setRenderHint(QPainter::Antialiasing);
}

void TChartPainterCanvas::window_start(int left, int top, int right, int bottom) {
    // The count starts again here, and the chart's rectangle becomes its first clip, so unclip can
    // undo it like any other.
    clip_depth_ = 0;
    clip_rect(left, top, right, bottom);
}

void TChartPainterCanvas::fill_rect(int left, int top, int right, int bottom) {
    // A QRect built from two points includes both corners, so right - 1 and bottom - 1 keep the
    // right and bottom edges exclusive: fill_rect(0, 0, 10, 10) covers 10 by 10 pixels. A clear
    // brush paints nothing.
    if (!brush.clear)
        painter_.fillRect(QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)), qt_colour(brush.color));
}

void TChartPainterCanvas::rectangle(int x1, int y1, int x2, int y2) {
    // The corners may come in any order; the rectangle is filled with the brush and gets no
    // outline.
    fill_rect(std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2));
}

void TChartPainterCanvas::move_to(int x, int y) {
    current_ = QPoint(x, y);
}

QPen TChartPainterCanvas::qt_pen() const {
    // The width is fractional, as the chart's line_width is a float. Solid falls to the default
    // branch and keeps QPen's solid line.
    QPen result(qt_colour(pen.color));
    result.setWidthF(pen.width);
    switch (pen.style) {
    case TPenStyle::Dash:
        result.setStyle(Qt::DashLine);
        break;
    case TPenStyle::Dot:
        result.setStyle(Qt::DotLine);
        break;
    case TPenStyle::DashDot:
        result.setStyle(Qt::DashDotLine);
        break;
    case TPenStyle::DashDotDot:
        result.setStyle(Qt::DashDotDotLine);
        break;
    case TPenStyle::Clear:
        result.setStyle(Qt::NoPen);
        break;
    default:
        break;
    }
    result.setCapStyle(pen.end == TPenEnd::Round    ? Qt::RoundCap
                       : pen.end == TPenEnd::Square ? Qt::SquareCap
                                                    : Qt::FlatCap);
    result.setJoinStyle(pen.join == TPenJoin::Round   ? Qt::RoundJoin
                        : pen.join == TPenJoin::Bevel ? Qt::BevelJoin
                                                      : Qt::MiterJoin);
    return result;
}

void TChartPainterCanvas::line_to(int x, int y) {
    // The pen is rebuilt at each stroke because the chart may change pen between calls.
    painter_.setPen(qt_pen());
    painter_.drawLine(current_, QPoint(x, y));
    // The end becomes the new current point, so the next line_to continues from here.
    current_ = QPoint(x, y);
}

void TChartPainterCanvas::text_out(int x, int y, const QString& text) {
    const QFontMetrics metrics = painter_.fontMetrics();
    int left = x;
    // Centre is tested first because kTextAlignCenter (6) contains the bit of kTextAlignRight (2);
    // testing right first would right-align centred text.
    if ((text_align & kTextAlignCenter) == kTextAlignCenter)
        left = x - metrics.horizontalAdvance(text) / 2;
    else if ((text_align & kTextAlignRight) == kTextAlignRight)
        left = x - metrics.horizontalAdvance(text);
    painter_.setPen(Qt::black);
    // drawText takes the baseline, so adding the ascent puts the top of the text's line at y, as
    // the canvas promises.
    painter_.drawText(QPoint(left, y + metrics.ascent()), text);
}

void TChartPainterCanvas::rotated_label(int x, int y, double degrees, const QString& text) {
    painter_.save();
    painter_.translate(x, y);
    // With y growing downwards, a positive Qt angle turns clockwise, so the angle is negated: 90
    // degrees makes text read from bottom to top.
    painter_.rotate(-degrees);
    painter_.setPen(Qt::black);
    painter_.drawText(QPoint(0, 0), text);
    // save and restore confine the translation and rotation to this one label.
    painter_.restore();
}

void TChartPainterCanvas::clip_rect(int left, int top, int right, int bottom) {
    ++clip_depth_;
    painter_.save();
    // IntersectClip narrows whatever clip is already set; the save before it is what unclip
    // restores, going back to the wider clip.
    painter_.setClipRect(QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)), Qt::IntersectClip);
}

void TChartPainterCanvas::unclip() {
    // Without a clip_rect still open, nothing is restored, so painter state saved elsewhere is
    // left in place.
    if (clip_depth_ <= 0)
        return;
    painter_.restore();
    --clip_depth_;
}

void TChartPainterCanvas::ellipse(int left, int top, int right, int bottom) {
    painter_.setPen(qt_pen());
    painter_.setBrush(qt_colour(brush.color));
    painter_.drawEllipse(QRect(QPoint(left, top), QPoint(right, bottom)));
    // The brush is dropped again so later painter calls are not filled with the mark's colour.
    painter_.setBrush(Qt::NoBrush);
}

int TChartPainterCanvas::text_width(const QString& text) {
    return painter_.fontMetrics().horizontalAdvance(text);
}

int TChartPainterCanvas::text_height(const QString&) {
    // Every text gets the font's line height, whatever its content; the argument is not looked at.
    return painter_.fontMetrics().height();
}

} // namespace qm
