#pragma once

#include <cstdint>
#include <deque>
#include <hpdf.h>
#include <span>
#include <string>
#include <vector>

namespace qm {

class TChart;

// Report variants: bit 0 adds the points pages, bit 1 the chart.
enum TReportVariant : int { REPORT_SUMMARY = 0, REPORT_NO_MEASURES = 2, REPORT_FULL = 3 };

enum TTextAlign : int { txLeft = 0, txCenter = 1, txRight = 2 };

enum TCellStyle : int { csGood = 0, csBad = 1, csPlain = 2, csWhite = 3, csGray = 4, csBlack = 5 };

constexpr double kPointsPerMm = 72.0 / 25.4;

// Texts of a report are Windows-1251 bytes.
using TPdfText = std::string;
using TPdfTexts = std::vector<TPdfText>;

// One PDF document under construction: the trip report. Drawing operations take millimetres measured from
// the top-left corner of the current page; font sizes and line widths are points.
class TpdfReport {
public:
    // The three faces are TrueType files; they are embedded in the document.
    TpdfReport(int mode, std::span<const uint8_t> regular, std::span<const uint8_t> bold,
               std::span<const uint8_t> italic);
    ~TpdfReport();
    TpdfReport(const TpdfReport&) = delete;
    TpdfReport& operator=(const TpdfReport&) = delete;

    int mode;
    HPDF_Image logo = nullptr;
    TPdfTexts header;
    TPdfTexts deviceInfo;
    int verdict = csGood;
    TPdfTexts zoneHeader;
    TPdfTexts zoneRows;
    TPdfTexts generalInfo;
    TPdfTexts measureSettings;
    TPdfTexts tempStats;
    TPdfTexts accompanying;
    TPdfTexts pointHeader;
    std::deque<TPdfText> pointRows;
    const TChart* chart = nullptr;
    std::vector<HPDF_Page> pages;
    HPDF_Doc doc = nullptr;
    const char* fontRegular = nullptr;
    const char* fontBold = nullptr;
    const char* fontItalic = nullptr;

    HPDF_Page CurrentPage() const { return pages.empty() ? nullptr : pages.back(); }
    HPDF_Page AddPage();

    double PageWidth() const;  // millimetres
    double PageHeight() const; // millimetres
    // Page coordinates of a point given in millimetres from the top-left corner.
    float X(double mm) const { return float(mm * kPointsPerMm); }
    float Y(double mm) const;

    HPDF_Font Font(const char* name) const;
    void SetFont(const char* name, float size);

    void DrawLine(double x1, double y1, double x2, double y2, float width);
    void DrawText(int align, double x, double y, const TPdfText& text);
    double DrawLines(int align, const TPdfTexts& lines, double y, double x, double spacing);
    double DrawPairs(const char* font, float title_size, double spacing, const TPdfTexts& items, double y,
                     double x);
    void DrawCell(int style, double x, double y, double width, double height, const TPdfText& text);
    void DrawBadge(int style, double x, double y, double pad, const TPdfText& text);

    // Width of the frames and rules that go with the current font: a third of its descent, in points.
    float FrameWidth() const;
    double TextWidth(const TPdfText& text) const; // millimetres, current font and size

    std::vector<uint8_t> SaveToBuffer();

private:
    const char* LoadFace(std::span<const uint8_t> face);
};

} // namespace qm
