#pragma once

#include "report/PdfReport.h"

namespace qm {

// Draws a filled report onto pages: the summary page, then the points pages of the variants that have them.
// It consumes the texts it draws, so a report is laid out once.
void LayoutReport(TpdfReport& report);

// The drawing steps, on the current page; positions in millimetres from the top-left corner.
void DrawSeparator(TpdfReport& report, double x, double y);
void DrawSectionTitles(TpdfReport& report, double x0, double y, const TPdfTexts& titles);
double DrawZoneTable(TpdfReport& report, double x, double y);
double DrawChart(TpdfReport& report, double x, double y);
double DrawPointTable(TpdfReport& report, double y, double x);

} // namespace qm
