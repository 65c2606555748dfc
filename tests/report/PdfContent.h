#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <hpdf.h>
#include <vector>

namespace qm::test {

// What a page's content stream draws, read back from the PDF file.
struct TShownText {
    double x, y; // points, PDF coordinates of the text's start on its baseline
    QByteArray text;
};

struct TRect {
    double x, y, w, h;                      // points, PDF coordinates
    std::array<double, 3> fill = {0, 0, 0}; // the RGB fill colour in force when the rectangle was made
    bool stroked = false;                   // its path was stroked (else filled)
};

struct TLine {
    double x0, y0, x1, y1; // points, PDF coordinates
};

struct TPageContent {
    std::vector<TShownText> texts;
    std::vector<TRect> rects;                     // every "re"
    std::vector<std::pair<double, double>> moves; // every "m"
    std::vector<TLine> lines;                     // every "l", from the point before it
    QByteArray raw;
};

// What the first page of an uncompressed libharu document holds: its only stream.
TPageContent first_page_content(HPDF_Doc doc);

// Parses an uncompressed content stream.
TPageContent parse_content(const QByteArray& stream);

// The content of every page of a PDF file, decompressed with qpdf.
std::vector<TPageContent> pdf_pages(const QByteArray& pdf);

// The text of a PDF file as pdftotext gives it.
QString pdf_text(const QByteArray& pdf);

constexpr double kPageHeightPoints = 841.0;
constexpr double kPt = 72.0 / 25.4;
// Millimetres from the top edge of a PDF y coordinate.
inline double mm_from_top(double y) {
    return (kPageHeightPoints - y) / kPt;
}

} // namespace qm::test
