/*
 * Lays a filled TpdfReport onto PDF pages. Positions are in millimetres from the top-left and are
 * converted to points for the libharu calls. LayoutReport runs down the first page. Each Draw step
 * takes the current y and returns the y below what it drew, so the sections stack: logo with
 * distributor lines, identity and verdict, zone table, general and settings pairs, temperature
 * statistics, chart, and accompanying text. Titles and the verdict are taken off the report's
 * lists as they are used. For modes with points, pages of point tables are then added until
 * pointRows is used up.
 */
#include "report/ReportLayout.h"

#include "chart/Chart.h"
#include "report/PdfTable.h"
#include "report/TeeHaruCanvas.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace qm {
namespace {

constexpr double kMargin = 10.0;
constexpr double kLogoSize = 20.0;
// Rows of points per table block. Two blocks share a page, so a page holds up to 200 points.
constexpr unsigned kPointsPerBlock = 100;

struct TThemeDeleter {
    void operator()(pdf_table_theme* theme) const { pdf_table_free_theme(theme); }
};
struct TTableDeleter {
    void operator()(pdf_table* table) const { pdf_table_destroy(table); }
};
using TTheme = std::unique_ptr<pdf_table_theme, TThemeDeleter>;
using TTable = std::unique_ptr<pdf_table, TTableDeleter>;

// An empty list yields an empty text, so a report with fewer texts than expected still lays out.
TPdfText take_back(TPdfTexts& texts) {
    if (texts.empty())
        return {};
    TPdfText text = std::move(texts.back());
    texts.pop_back();
    return text;
}

// Erasing at the front shifts the remaining texts down one place.
TPdfText take_front(TPdfTexts& texts) {
    if (texts.empty())
        return {};
    TPdfText text = std::move(texts.front());
    texts.erase(texts.begin());
    return text;
}

// The leading that keeps table text clear of the cell borders: the face's full bounding-box height.
void set_bbox_leading(TpdfReport& report) {
    HPDF_Page page = report.CurrentPage();
    HPDF_Font font = HPDF_Page_GetCurrentFont(page);
    if (font == nullptr)
        return;
    const HPDF_Box box = HPDF_Font_GetBBox(font);
    // Bounding-box units are thousandths of the font size: a box from -200 to 900 at size 10 gives
    // a leading of 11 points. With no current font, the leading is left unchanged.
    HPDF_Page_SetTextLeading(page, (box.top - box.bottom) / 1000.0f * HPDF_Page_GetCurrentFontSize(page));
}

void set_style(pdf_table* table, unsigned row, unsigned col, const char* font, float size,
               const pdf_text_style& colours) {
    pdf_table_set_cell_style(table, row, col, font, size, colours.color, colours.background);
}

} // namespace

void DrawSeparator(TpdfReport& report, double x, double y) {
    HPDF_Page page = report.CurrentPage();
    HPDF_Page_GSave(page);
    const HPDF_UINT16 dash[] = {3, 7};
    // The dash is 3 on and 7 off, starting 2 into the pattern, in mid grey. GSave and GRestore
    // keep the dash from reaching later lines.
    HPDF_Page_SetDash(page, dash, 2, 2);
    HPDF_Page_SetLineCap(page, HPDF_ROUND_END);
    HPDF_Page_SetGrayStroke(page, 0.498f);
    report.DrawLine(x, y, report.PageWidth() - x, y, 1.0f);
    HPDF_Page_GRestore(page);
}

void DrawSectionTitles(TpdfReport& report, double x0, double y, const TPdfTexts& titles) {
    if (titles.empty())
        return;
    const float w = report.FrameWidth();
    HPDF_Page page = report.CurrentPage();
    HPDF_Page_GSave(page);
    report.SetFont(report.fontItalic, 12);
    HPDF_Page_SetLineCap(page, HPDF_ROUND_END);
    HPDF_Page_SetGrayStroke(page, 0.498f);
    // Each title gets an equal share of the page width, with its text above its own underline,
    // which is inset by x0 at both ends. Two titles split the page into halves.
    const double column = report.PageWidth() / double(titles.size());
    for (std::size_t i = 0; i < titles.size(); ++i) {
        report.DrawText(txLeft, double(i) * column + x0, y - w, titles[i]);
        report.DrawLine(double(i) * column + x0, y, double(i + 1) * column - x0, y, w);
    }
    HPDF_Page_GRestore(page);
}

double DrawZoneTable(TpdfReport& report, double x, double y) {
    const unsigned cols = 8;
    // Three heading rows sit above the data: 2 slots give 16 cells and 5 rows. Cells beyond the
    // last whole row of eight are not drawn.
    const unsigned rows = unsigned(report.zoneRows.size() / cols) + 3;
    TTheme theme(pdf_table_default_theme());
    // Takes no table argument, so it is set before each table is made.
    pdf_table_anchor_top_left(true);
    TTable table(pdf_table_create(rows, cols, nullptr));
    if (!theme || !table)
        return y;
    pdf_table* t = table.get();
    pdf_table_use_labels(t, false);
    pdf_table_use_label_grid(t, false);
    // A width of zero leaves that column to the table's own sizing.
    const float widths[cols] = {5, 15, 10, 0, 0, 0, 12, 8};
    for (unsigned c = 0; c < cols; ++c)
        if (widths[c] > 0)
            pdf_table_set_col_width(t, c, widths[c]);

    const TPdfTexts& head = report.zoneHeader;
    auto heading = [&](std::size_t i) {
        return i < head.size() ? head[i].c_str() : "";
    };
    const float content_size = theme->content_style.size;
    // First heading row: number, "Settings" over four columns, "Result" over three.
    pdf_table_set_cell(t, 0, 0, nullptr, heading(0));
    // The number heading spans three rows, matching the group row plus the two-row headings beside
    // it.
    pdf_table_set_span(t, 0, 0, 3, 1);
    set_style(t, 0, 0, report.fontBold, content_size, theme->title_style);
    pdf_table_set_cell(t, 0, 1, nullptr, heading(1));
    pdf_table_set_span(t, 0, 1, 1, 4);
    set_style(t, 0, 1, report.fontBold, content_size, theme->title_style);
    pdf_table_set_cell(t, 0, 5, nullptr, heading(2));
    pdf_table_set_span(t, 0, 5, 1, 3);
    set_style(t, 0, 5, report.fontBold, content_size, theme->title_style);
    // Second heading row, each heading over two rows.
    for (unsigned c = 1; c < cols; ++c) {
        // Columns 1 to 7 take headings 3 to 9, after the three used by the first row.
        pdf_table_set_cell(t, 1, c, nullptr, heading(c + 2));
        pdf_table_set_span(t, 1, c, 2, 1);
        set_style(t, 1, c, report.fontItalic, 10, theme->header_style);
    }
    std::size_t next = 0;
    // Data starts at row 3, and next walks zoneRows in reading order.
    for (unsigned r = 3; r < rows; ++r) {
        for (unsigned c = 0; c < cols; ++c, ++next) {
            pdf_table_set_cell(t, r, c, nullptr, report.zoneRows[next].c_str());
            set_style(t, r, c, report.fontRegular, 8, theme->content_style);
        }
    }
    theme.reset();
    const float page_width = HPDF_Page_GetWidth(report.CurrentPage());
    pdf_table_stroke(report.doc, report.CurrentPage(), t, float(x * kPointsPerMm), float(y * kPointsPerMm),
                     page_width - float(2 * kMargin * kPointsPerMm), 0);
    // The table's height is read back in points and turned into millimetres for the next step.
    return y + pdf_table_last_auto_height() / kPointsPerMm;
}

double DrawPointTable(TpdfReport& report, double y, double x) {
    const unsigned cols = 5;
    // Takes at most 100 data rows per call; a block showing 30 rows uses 150 cells.
    const unsigned data_rows =
        unsigned(std::min<std::size_t>(report.pointRows.size() / cols, kPointsPerBlock));
    // Fewer than five cells cannot form a row. Clearing them lets LayoutReport's loop end instead
    // of adding empty pages forever.
    if (data_rows == 0) { // less than a row left: nothing more can be drawn
        report.pointRows.clear();
        return x;
    }
    const unsigned rows = data_rows + 2;
    TTheme theme(pdf_table_default_theme());
    pdf_table_anchor_top_left(true);
    TTable table(pdf_table_create(rows, cols, nullptr));
    if (!theme || !table)
        return x;
    pdf_table* t = table.get();
    pdf_table_use_labels(t, false);
    pdf_table_use_label_grid(t, false);
    pdf_table_set_inner_grid(t, theme->inner_border.width / 2, theme->inner_border.color);
    pdf_table_set_col_width(t, 0, 10);
    pdf_table_set_col_width(t, 2, 15);
    for (unsigned c = 0; c < cols; ++c) {
        pdf_table_set_cell(t, 0, c, nullptr,
                           c < report.pointHeader.size() ? report.pointHeader[c].c_str() : "");
        pdf_table_set_span(t, 0, c, 2, 1);
        set_style(t, 0, c, report.fontItalic, 8, theme->header_style);
    }
    for (unsigned r = 2; r < rows; ++r) {
        for (unsigned c = 0; c < cols; ++c) {
            pdf_table_set_cell(t, r, c, nullptr, report.pointRows[std::size_t(r - 2) * cols + c].c_str());
            set_style(t, r, c, report.fontRegular, 6, theme->content_style);
        }
    }
    // Drawn rows leave the list, so the next call starts at the following point.
    report.pointRows.erase(report.pointRows.begin(),
                           report.pointRows.begin() + std::ptrdiff_t(data_rows * cols));
    theme.reset();
    const double width = (report.PageWidth() - 2 * kMargin) / 2;
    // Height is proportional to the row count. Each of up to 102 rows (100 data, 2 heading) gets
    // the same share of the page height inside the margins, so a short final block has rows the
    // same size as a full one.
    const double height = double(data_rows + 2) * (report.PageHeight() - 2 * kMargin) / (kPointsPerBlock + 2);
    pdf_table_stroke(report.doc, report.CurrentPage(), t, float(x * kPointsPerMm), float(y * kPointsPerMm),
                     float(width * kPointsPerMm), float(height * kPointsPerMm));
    // The returned x is the left edge of the next block, on the right half of the page.
    return x + width;
}

double DrawChart(TpdfReport& report, double x, double y) {
    HPDF_Page page = report.CurrentPage();
    const float page_width = HPDF_Page_GetWidth(page);
    const float page_height = HPDF_Page_GetHeight(page);
    // Width and height are in points. The chart spans the page between side margins of x and is
    // half as tall as it is wide, cut to the room left below y: a width of 500 gives 250 unless
    // less room remains.
    const int w = int(std::trunc(page_width - 2 * x * kPointsPerMm));
    int h = w / 2;
    const double room = page_height - (x + y) * kPointsPerMm;
    if (h > room)
        h = int(std::trunc(room));
    // With no chart or no room, nothing is painted and y is returned unchanged.
    if (report.chart != nullptr && h > 0) {
        // Offsets are in points, y first, following the canvas constructor's order.
        TTeeHaruCanvas canvas(page, float(y * kPointsPerMm), float(x * kPointsPerMm));
        report.chart->paint(canvas, 0, 0, w, h);
    }
    return y + std::max(h, 0) / kPointsPerMm;
}

void LayoutReport(TpdfReport& report) {
    report.AddPage();
    report.SetFont(report.fontRegular, 10);
    HPDF_Page page = report.CurrentPage();
    const double W = report.PageWidth();
    const double H = report.PageHeight();

    if (report.logo != nullptr)
        HPDF_Page_DrawImage(page, report.logo, report.X(kMargin), report.Y(kMargin + kLogoSize),
                            float(kLogoSize * kPointsPerMm), float(kLogoSize * kPointsPerMm));

    // Distributor lines beside the logo, spread over its height.
    const int lines = std::max<int>(1, int(report.header.size()));
    // The header lines share the logo's 20 mm. The division is integer, so three lines get 6 mm
    // each and one line gets 20 mm.
    HPDF_Page_SetTextLeading(page, float((20 / lines) * kPointsPerMm));
    const double yH = report.DrawLines(txLeft, report.header, kMargin, W / 3 * 0.5, 0);

    // Identity on the right, then the verdict on the baseline of the last distributor line.
    const double axis = W / 3 * 2.5;
    // The two take_back calls remove the verdict value and then its label, so DrawPairs below
    // shows only the identity pairs.
    const TPdfText verdict_text = take_back(report.deviceInfo);
    const TPdfText verdict_label = take_back(report.deviceInfo);
    report.DrawPairs(report.fontBold, HPDF_Page_GetCurrentFontSize(page), 0, report.deviceInfo, kMargin,
                     axis);
    HPDF_Page_GSave(page);
    report.SetFont(report.fontBold, 10);
    // The label is right-aligned to the axis on the last baseline of the distributor lines, and
    // the badge is drawn from the same axis.
    report.DrawText(txRight, axis, yH, verdict_label);
    report.SetFont(report.fontBold, 12);
    report.DrawBadge(report.verdict, axis, yH, 2, verdict_text);
    HPDF_Page_GRestore(page);

    DrawSeparator(report, kMargin, yH + 5);
    double y = yH + 10;

    HPDF_Page_GSave(page);
    set_bbox_leading(report);
    y = DrawZoneTable(report, kMargin, y);
    HPDF_Page_GRestore(page);
    y += 10;

    const TPdfText general_title = take_front(report.generalInfo);
    const TPdfText settings_title = take_front(report.measureSettings);
    DrawSectionTitles(report, kMargin, y, {general_title, settings_title});
    // The size is read once, so both columns of pairs and the temperature pairs below share it.
    const float size = HPDF_Page_GetCurrentFontSize(page);
    const double left = report.DrawPairs(report.fontBold, size, 0, report.generalInfo, y, W / 2 * 0.5);
    const double right = report.DrawPairs(report.fontBold, size, 0, report.measureSettings, y, W / 2 * 1.5);
    y = std::max(left, right) + 10;

    DrawSectionTitles(report, kMargin, y, {take_front(report.tempStats)});
    const std::size_t pairs = report.tempStats.size() / 2;
    double last = y;
    for (std::size_t i = 0; i < pairs; ++i) {
        // Pair i is centred at (i + 0.5)/pairs of the width inside the margins, so four pairs sit
        // at 1/8, 3/8, 5/8 and 7/8.
        const double x = (W - 2 * kMargin) / double(pairs) * (double(i) + 0.5) + kMargin;
        last = report.DrawPairs(report.fontBold, size, 0,
                                {report.tempStats[2 * i], report.tempStats[2 * i + 1]}, y, x);
    }
    y = last + 5;

    // Bit 2 of the mode asks for the chart.
    if (report.mode & 2) {
        HPDF_Page_GSave(page);
        report.SetFont(report.fontRegular, 12);
        y = DrawChart(report, kMargin, y);
        HPDF_Page_GRestore(page);
        y += 5;
    }

    if (!report.accompanying.empty()) {
        DrawSectionTitles(report, kMargin, y, {take_front(report.accompanying)});
        // The accompanying text fills the rest of the page down to the bottom margin.
        report.DrawCell(csPlain, kMargin, y, W - 2 * kMargin, H - kMargin - y,
                        report.accompanying.empty() ? TPdfText() : report.accompanying.front());
    }

    if (report.mode & 1) {
        // The footer is the last identity text left once the verdict was taken off, repeated on
        // every points page.
        const TPdfTexts footer{report.deviceInfo.empty() ? TPdfText() : report.deviceInfo.back()};
        while (!report.pointRows.empty()) {
            report.AddPage();
            report.SetFont(report.fontRegular, 10);
            set_bbox_leading(report);
            report.DrawLines(txLeft, footer, H - kMargin, kMargin, 0);
            // The page number is the count of pages so far, including this one.
            report.DrawLines(txRight, {std::to_string(report.pages.size())}, H - kMargin, W - kMargin, 0);
            double x = kMargin;
            // Up to two blocks side by side; each call returns the x for the next block.
            for (int block = 0; block < 2 && !report.pointRows.empty(); ++block)
                x = DrawPointTable(report, kMargin, x);
        }
    }
}

} // namespace qm
