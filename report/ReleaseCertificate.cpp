/*
 * Builds a shipment release certificate as PDF bytes in Russian or English.
 * build_release_certificate opens a report document, sets its title, and runs
 * TCertificateLayout::draw, which draws the header, budget table, exposure summary, trips table,
 * chart and signatures in that order. All of these share one vertical cursor, y_, in millimetres
 * from the top of the current page, and call need() to begin a new page when the next block would
 * run into the footer. certificate_chart turns the trips and budget bands into the chart drawn by
 * the chart section. The saved buffer is then stamped with a validation key.
 */
#include "report/ReleaseCertificate.h"

#include "chart/Chart.h"
#include "report/PdfReport.h"
#include "report/ReportBuilder.h"
#include "report/ReportLayout.h"
#include "report/TeeHaruCanvas.h"
#include "report/ValidationKey.h"
#include "text/Cp1251.h"
#include "text/StringTable.h"

#include <QDateTime>
#include <QTimeZone>
#include <algorithm>
#include <cmath>

namespace qm {
namespace {

// "0042 #2": legs of one logger are told apart by their number.
QString trip_name(const TCertificateTrip& trip) {
    // When number is zero or less the serial alone is used; serial "0042" with number 2 gives
    // "0042 #2".
    return trip.number > 0 ? QStringLiteral("%1 #%2").arg(trip.serial).arg(trip.number) : trip.serial;
}

// certificate_text finds an entry by its key, so the order of kTexts does not matter.
struct TTextEntry {
    TCertificateText key;
    const char* russian;
    const char* english;
};

// Texts exactly as the certificate prints them.
constexpr TTextEntry kTexts[] = {
    {CT_TITLE, "СЕРТИФИКАТ ВЫПУСКА ПАРТИИ", "SHIPMENT RELEASE CERTIFICATE"},
    {CT_SHIPMENT, "Отправка: ", "Shipment:"},
    {CT_PRODUCT, "Продукт: ", "Product:"},
    {CT_NO_PRODUCT, "не указан", "none given"},
    {CT_VERSION, "версия", "version"},
    {CT_MADE, "Составлен: ", "Made:"},
    {CT_DECISION, "Решение: ", "Decision:"},
    {CT_DECISION_NONE, "НЕ ПРИНЯТО", "NOT DECIDED"},
    {CT_RELEASED, "ВЫПУЩЕНО", "RELEASED"},
    {CT_QUARANTINED, "КАРАНТИН", "QUARANTINED"},
    {CT_REJECTED, "ОТКЛОНЕНО", "REJECTED"},
    {CT_BUDGET_TITLE, "Бюджет стабильности продукта", "Product stability budget"},
    {CT_LABEL, "Диапазон по маркировке: ", "Labelled range:"},
    {CT_BAND, "Диапазон", "Band"},
    {CT_ALLOWED, "Разрешено", "Allowed"},
    {CT_USED, "Израсходовано", "Used"},
    {CT_LEFT, "Осталось", "Left"},
    {CT_LONGEST, "Дольше всего", "Longest stay"},
    {CT_REFERENCE, "Основание", "Reference"},
    {CT_USE, "Расход / разрешено", "Used / allowed"},
    {CT_ABOVE, "выше %1", "above %1"},
    {CT_BELOW, "ниже %1", "below %1"},
    {CT_EXPOSURE_TITLE, "Воздействие температуры на отправку", "Exposure of the shipment"},
    {CT_IN_RANGE, "В диапазоне: ", "In range:"},
    {CT_UNKNOWN, "Неизвестное время: ", "Unknown time:"},
    {CT_UNBUDGETED, "Вне всех диапазонов: ", "Outside every band:"},
    {CT_LONGEST_EXCURSION, "Самое долгое отклонение: ", "Longest excursion:"},
    {CT_MKT, "МКТ отправки: ", "MKT of the shipment:"},
    {CT_SUGGESTED, "Расчётный итог: ", "Suggested verdict:"},
    {CT_WITHIN_BUDGET, "В ПРЕДЕЛАХ БЮДЖЕТА", "WITHIN BUDGET"},
    {CT_BUDGET_EXCEEDED, "БЮДЖЕТ ПРЕВЫШЕН", "BUDGET EXCEEDED"},
    {CT_NO_PRODUCT_GIVEN, "ПРОДУКТ НЕ УКАЗАН", "NO PRODUCT GIVEN"},
    {CT_TRIPS_TITLE, "Перевозки отправки", "Trips of the shipment"},
    {CT_LOGGER, "Логгер", "Logger"},
    {CT_START, "Начало (UTC)", "Start (UTC)"},
    {CT_END, "Конец (UTC)", "End (UTC)"},
    {CT_MIN, "Мин.", "Min."},
    {CT_MAX, "Макс.", "Max."},
    {CT_VERDICT, "Итог", "Verdict"},
    {CT_CHART_TITLE, "Все логгеры отправки (время UTC)", "Every logger of the shipment (UTC)"},
    {CT_SIGNATURES_TITLE, "Решение и электронные подписи", "Decision and electronic signatures"},
    {CT_NO_SIGNATURES, "Подписей нет.", "No signatures."},
    {CT_PRINTED_NAME, "Подписал: ", "Signed by:"},
    {CT_USER, "Учётная запись: ", "User:"},
    {CT_SIGNED_UTC, "Дата и время (UTC): ", "Date and time (UTC):"},
    {CT_SIGNED_LOCAL, "Местное время: ", "Local time:"},
    {CT_MEANING, "Значение подписи: ", "Meaning:"},
    {CT_COMMENT, "Комментарий: ", "Comment:"},
    {CT_ARCHIVE_HEAD, "Голова журнала аудита при подписании: ", "Audit trail head at signing:"},
    {CT_VALIDATION, "Сертификат защищён ключом проверки: quellmark-cli verify ФАЙЛ",
     "This certificate carries a validation key: quellmark-cli verify FILE"},
    {CT_PAGE, "Стр. %1", "Page %1"},
    {CT_HOURS, "ч", "h"},
    {CT_MINUTES, "мин", "min"},
};
// This checks only the count of entries, not that each key appears once.
static_assert(std::size(kTexts) == CT_COUNT, "every text in both languages");

// Lengths in millimetres, the same unit as the cursor y_ and the page size.
constexpr double kMargin = 10.0;
constexpr double kLogoSize = 20.0;
constexpr double kRow = 5.5;    // a table row, millimetres
constexpr double kFooter = 8.0; // room kept for the footer

// Every string drawn on the page passes through this conversion into the report's byte text.
TPdfText cp(const QString& text) {
    return to_cp1251_lossy(text).toStdString();
}

// Holds references to the report and the certificate, so both must outlive the layout. Each
// drawing step reads y_, draws below it and moves it down.
class TCertificateLayout {
public:
    TCertificateLayout(TpdfReport& report, const TReleaseCertificate& c, int language)
        : r_(report)
        , c_(c)
        , language_(language) {}

    void draw();

private:
    // t gives the text as a QString for further formatting; T gives it converted for drawing.
    QString t(TCertificateText key) const { return certificate_text(key, language_); }
    TPdfText T(TCertificateText key) const { return cp(t(key)); }
    QString degrees() const { return TSharedStringTable::text(IDS_92, language_); }

    // One decimal, then the degree text from the shared string table; 8 gives "8.0" followed by
    // it.
    QString celsius(double value) const { return QString::asprintf("%.1f", value) + degrees(); }
    QString band_text(double low, double high) const;
    QString duration(double seconds) const;
    QString utc(int64_t at) const;
    QString local(int64_t at, int64_t offset) const;
    QString decision_text(TDecision d) const;
    int decision_style(TDecision d) const;

    void new_page();
    bool need(double height); // true: a new page was begun
    void section(const TPdfText& title);
    void header();
    void budget_table();
    void exposure();
    void trips_table();
    void chart();
    void signatures();
    double pairs(const TPdfTexts& items, double x);
    TPdfText fit(const TPdfText& text, double width) const;
    void table_row(const std::vector<double>& widths, const TPdfTexts& cells, const char* font, float size);

    TpdfReport& r_;
    const TReleaseCertificate& c_;
    int language_;
    double y_ = 0;
};

// An infinite low bound means the band is open below, so -inf to 2 reads "below 2.0" with the
// degree text. If both bounds are infinite, the first branch wins. For a closed band the degree
// text follows only the upper value.
QString TCertificateLayout::band_text(double low, double high) const {
    if (std::isinf(low))
        return t(CT_BELOW).arg(celsius(high));
    if (std::isinf(high))
        return t(CT_ABOVE).arg(celsius(low));
    return QString::asprintf("%.1f", low) + QStringLiteral(" – ") + celsius(high);
}

// Hours and minutes, to the nearest minute; the budget itself is reckoned to the second.
QString TCertificateLayout::duration(double seconds) const {
    // Rounds the absolute value to whole minutes: 5430 s is 90.5 min, which llround makes 91,
    // giving "1 h 31 min". The minus sign appears only when the rounded minutes are nonzero: -20 s
    // gives "0 h 00 min", not "-0 h 00 min".
    const long long minutes = std::llround(std::fabs(seconds) / 60.0);
    return QStringLiteral("%1%2 %3 %4 %5")
        .arg(seconds < 0 && minutes > 0 ? QStringLiteral("-") : QString())
        .arg(minutes / 60)
        .arg(t(CT_HOURS))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'))
        .arg(t(CT_MINUTES));
}

QString TCertificateLayout::utc(int64_t at) const {
    return QDateTime::fromSecsSinceEpoch(at, QTimeZone::utc())
        .toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
}

// Adds the offset and then formats as UTC, so the clock shows local wall time. An offset of 19800
// s is 330 min and appends " UTC+05:30"; -12600 s appends " UTC-03:30".
QString TCertificateLayout::local(int64_t at, int64_t offset) const {
    const int minutes = int(std::llabs(offset) / 60);
    return QDateTime::fromSecsSinceEpoch(at + offset, QTimeZone::utc())
               .toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")) +
           QStringLiteral(" UTC%1%2:%3")
               .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

// None, and any value not listed, falls out of the switch to the not-decided text.
QString TCertificateLayout::decision_text(TDecision d) const {
    switch (d) {
    case TDecision::Released:
        return t(CT_RELEASED);
    case TDecision::Quarantined:
        return t(CT_QUARANTINED);
    case TDecision::Rejected:
        return t(CT_REJECTED);
    case TDecision::None:
        break;
    }
    return t(CT_DECISION_NONE);
}

// Quarantined and None share the gray style.
int TCertificateLayout::decision_style(TDecision d) const {
    switch (d) {
    case TDecision::Released:
        return csGood;
    case TDecision::Rejected:
        return csBad;
    default:
        return csGray;
    }
}

// The footer goes on as soon as the page is added: the shipment on the left and the page number,
// counted from r_.pages, on the right. The font goes back to regular 10 and the cursor to the top
// margin.
void TCertificateLayout::new_page() {
    r_.AddPage();
    r_.SetFont(r_.fontRegular, 8);
    const TPdfTexts footer{cp(t(CT_SHIPMENT) + QLatin1Char(' ') + c_.shipment)};
    r_.DrawText(txLeft, kMargin, r_.PageHeight() - kMargin / 2, footer.front());
    r_.DrawText(txRight, r_.PageWidth() - kMargin, r_.PageHeight() - kMargin / 2,
                cp(t(CT_PAGE).arg(r_.pages.size())));
    r_.SetFont(r_.fontRegular, 10);
    y_ = kMargin;
}

// The limit is the page height less the margin and the footer room: with a 297 mm page that is
// 279, so y_ = 275 and height 5.5 ends at 280.5 and starts a new page. Callers use the true result
// to redraw a table heading.
bool TCertificateLayout::need(double height) {
    if (y_ + height <= r_.PageHeight() - kMargin - kFooter)
        return false;
    new_page();
    return true;
}

// Reserves 20 mm so a title is not left alone at the foot of a page; the result of need is not
// used here.
void TCertificateLayout::section(const TPdfText& title) {
    need(20);
    y_ += 8;
    DrawSectionTitles(r_, kMargin, y_, {title});
    y_ += 2;
}

// The leading is set before DrawPairs. Callers take the returned value as the new cursor.
double TCertificateLayout::pairs(const TPdfTexts& items, double x) {
    HPDF_Page page = r_.CurrentPage();
    HPDF_Page_SetTextLeading(page, float(4.5 * kPointsPerMm));
    return r_.DrawPairs(r_.fontBold, 10, 0, items, y_, x);
}

// Drops bytes from the end until the text plus "..." fits. If even "..." is too wide, the result
// is "..." alone.
TPdfText TCertificateLayout::fit(const TPdfText& text, double width) const {
    if (r_.TextWidth(text) <= width)
        return text;
    TPdfText cut = text;
    while (!cut.empty() && r_.TextWidth(cut + "...") > width)
        cut.pop_back();
    return cut + "...";
}

// Each cell is framed, and its text is inset 1.2 mm on each side, which is why fit gets the width
// less 2.4. Cells beyond widths are ignored, and missing or empty ones stay blank. GSave/GRestore
// keep the font and stroke from leaking into later drawing. The row does not call need, so callers
// must.
void TCertificateLayout::table_row(const std::vector<double>& widths, const TPdfTexts& cells,
                                   const char* font, float size) {
    HPDF_Page page = r_.CurrentPage();
    HPDF_Page_GSave(page);
    r_.SetFont(font, size);
    double x = kMargin;
    const float frame = 0.5f;
    for (std::size_t i = 0; i < widths.size(); ++i) {
        HPDF_Page_SetLineWidth(page, frame);
        HPDF_Page_SetGrayStroke(page, 0.5f);
        HPDF_Page_Rectangle(page, r_.X(x), r_.Y(y_ + kRow), float(widths[i] * kPointsPerMm),
                            float(kRow * kPointsPerMm));
        HPDF_Page_Stroke(page);
        if (i < cells.size() && !cells[i].empty())
            r_.DrawText(txLeft, x + 1.2, y_ + kRow - 1.6, fit(cells[i], widths[i] - 2.4));
        x += widths[i];
    }
    HPDF_Page_GRestore(page);
    y_ += kRow;
}

// The distributor lines fill the left column, and yH, the cursor DrawLines returns below them,
// places the decision badge, the separator and the title. axis is W/3*2.2, about 154 mm on a 210
// mm page.
void TCertificateLayout::header() {
    HPDF_Page page = r_.CurrentPage();
    const double W = r_.PageWidth();
    if (r_.logo != nullptr)
        HPDF_Page_DrawImage(page, r_.logo, r_.X(kMargin), r_.Y(kMargin + kLogoSize),
                            float(kLogoSize * kPointsPerMm), float(kLogoSize * kPointsPerMm));
    TPdfTexts distributor;
    for (TStringId key : {IDS_30, IDS_31, IDS_32, IDS_33, IDS_34})
        distributor.push_back(cp(TSharedStringTable::text(key, language_)));
    HPDF_Page_SetTextLeading(page, float(4 * kPointsPerMm));
    const double yH = r_.DrawLines(txLeft, distributor, kMargin, W / 3 * 0.5, 0);

    const double axis = W / 3 * 2.2;
    // With a product this reads like "Name, version 3"; the product is then fitted between axis
    // and the right margin.
    const QString product =
        c_.product.isEmpty()
            ? t(CT_NO_PRODUCT)
            : QStringLiteral("%1, %2 %3").arg(c_.product, t(CT_VERSION)).arg(c_.product_version);
    // The returned cursor is not used; the header's height follows yH from the distributor block.
    r_.DrawPairs(r_.fontBold, 10, 0,
                 {T(CT_SHIPMENT), cp(c_.shipment), T(CT_PRODUCT), fit(cp(product), W - kMargin - axis - 1),
                  T(CT_MADE), cp(utc(c_.made_at) + QStringLiteral(" UTC"))},
                 kMargin, axis);
    HPDF_Page_GSave(page);
    r_.SetFont(r_.fontBold, 10);
    r_.DrawText(txRight, axis, yH, T(CT_DECISION));
    r_.SetFont(r_.fontBold, 12);
    r_.DrawBadge(decision_style(c_.decision), axis + 2, yH, 2, cp(decision_text(c_.decision)));
    HPDF_Page_GRestore(page);

    DrawSeparator(r_, kMargin, yH + 5);
    // The title goes 13 mm below yH, clear of the separator drawn at yH + 5.
    y_ = yH + 13;
    HPDF_Page_GSave(page);
    r_.SetFont(r_.fontBold, 14);
    r_.DrawText(txCenter, W / 2, y_, T(CT_TITLE));
    HPDF_Page_GRestore(page);
    y_ += 2;
}

// Without a product only a note is drawn and no table. The column widths add up to 190 mm.
void TCertificateLayout::budget_table() {
    section(T(CT_BUDGET_TITLE));
    if (c_.product.isEmpty()) {
        y_ = pairs({T(CT_PRODUCT), T(CT_NO_PRODUCT)}, r_.PageWidth() / 2);
        return;
    }
    y_ = pairs({T(CT_LABEL), cp(band_text(c_.label_low, c_.label_high))}, r_.PageWidth() / 2) + 2;
    const std::vector<double> widths{26, 24, 26, 30, 26, 22, 36};
    // Tries to keep the heading and every band on one page. Longer tables still break row by row
    // below, carrying the heading along.
    need(kRow * double(c_.bands.size() + 1));
    const TPdfTexts heading{T(CT_BAND),    T(CT_ALLOWED),   T(CT_USED), T(CT_LEFT),
                            T(CT_LONGEST), T(CT_REFERENCE), T(CT_USE)};
    table_row(widths, heading, r_.fontItalic, 8);
    HPDF_Page page = r_.CurrentPage();
    for (const TCertificateBand& b : c_.bands) {
        if (need(kRow))
            table_row(widths, heading, r_.fontItalic, 8);
        // need may have begun a page, so the page handle is fetched again before the bar is drawn.
        page = r_.CurrentPage();
        const double row_top = y_;
        // The last cell is left empty because the bar is drawn there.
        table_row(widths,
                  {cp(band_text(b.low, b.high)),
                   cp(duration(double(b.allowed))),
                   cp(duration(b.used)),
                   cp(duration(double(b.allowed) - b.used)),
                   cp(duration(b.longest)),
                   cp(b.reference),
                   {}},
                  r_.fontRegular, 8);
        // The bar: the whole width is the larger of the time used and the time allowed; the allowed time
        // is marked, and the used part is green within it and red beyond.
        double x = kMargin;
        // Sums every width but the last, giving the left edge of the bar column: 10 + 154 = 164
        // mm.
        for (std::size_t i = 0; i + 1 < widths.size(); ++i)
            x += widths[i];
        // The bar sits inside the cell; with the 36 mm column and 5.5 mm rows it is 33 by 3.1 mm.
        const double bar_x = x + 1.5, bar_w = widths.back() - 3, bar_y = row_top + 1.2, bar_h = kRow - 2.4;
        // The floor of 1 keeps the division defined when both values are 0. With allowed 3600 and
        // used 5400 the scale is 5400, so the red fill spans the whole bar and the mark falls at
        // two thirds, 22 mm in.
        const double scale = std::max({double(b.allowed), b.used, 1.0});
        const bool exceeded = b.used > double(b.allowed);
        HPDF_Page_GSave(page);
        HPDF_Page_SetLineWidth(page, 0.5f);
        if (b.used > 0) {
            if (exceeded)
                HPDF_Page_SetRGBFill(page, 0.9f, 0.3f, 0.3f);
            else
                HPDF_Page_SetRGBFill(page, 0.4f, 0.75f, 0.4f);
            // The fill is drawn before the outline, so the outline stays on top of it.
            HPDF_Page_Rectangle(page, r_.X(bar_x), r_.Y(bar_y + bar_h),
                                float(bar_w * b.used / scale * kPointsPerMm), float(bar_h * kPointsPerMm));
            HPDF_Page_Fill(page);
        }
        HPDF_Page_SetGrayStroke(page, 0.3f);
        HPDF_Page_Rectangle(page, r_.X(bar_x), r_.Y(bar_y + bar_h), float(bar_w * kPointsPerMm),
                            float(bar_h * kPointsPerMm));
        HPDF_Page_Stroke(page);
        // When allowed is 0 the mark sits at the bar's left edge.
        const double mark = bar_x + bar_w * double(b.allowed) / scale;
        HPDF_Page_SetGrayStroke(page, 0.0f);
        r_.DrawLine(mark, bar_y - 0.8, mark, bar_y + bar_h + 0.8, 1.2f);
        HPDF_Page_GRestore(page);
    }
}

// Two columns of pairs; the cursor moves below the taller one. An MKT of NaN prints "-". Any
// verdict other than within or exceeded shows the no-product text in gray.
void TCertificateLayout::exposure() {
    section(T(CT_EXPOSURE_TITLE));
    const double W = r_.PageWidth();
    const QString mkt = std::isnan(c_.mkt) ? QStringLiteral("-") : celsius(c_.mkt);
    const double left = pairs({T(CT_IN_RANGE), cp(duration(c_.in_range)), T(CT_UNKNOWN),
                               cp(duration(c_.unknown)), T(CT_UNBUDGETED), cp(duration(c_.unbudgeted))},
                              W / 4 + 8);
    const double right =
        pairs({T(CT_LONGEST_EXCURSION), cp(duration(c_.longest_excursion)), T(CT_MKT), cp(mkt)}, W * 3 / 4);
    y_ = std::max(left, right) + 6;
    const TCertificateText verdict = c_.verdict == TCertificateVerdict::WithinBudget ? CT_WITHIN_BUDGET
                                     : c_.verdict == TCertificateVerdict::BudgetExceeded
                                         ? CT_BUDGET_EXCEEDED
                                         : CT_NO_PRODUCT_GIVEN;
    HPDF_Page page = r_.CurrentPage();
    HPDF_Page_GSave(page);
    r_.SetFont(r_.fontBold, 10);
    r_.DrawText(txRight, W / 2, y_, T(CT_SUGGESTED));
    r_.DrawBadge(c_.verdict == TCertificateVerdict::WithinBudget     ? csGood
                 : c_.verdict == TCertificateVerdict::BudgetExceeded ? csBad
                                                                     : csGray,
                 W / 2 + 2, y_, 1.5, T(verdict));
    HPDF_Page_GRestore(page);
    y_ += 3;
}

// Unlike the budget table, no room is reserved for the whole table up front; the first heading
// relies on the 20 mm section reserves.
void TCertificateLayout::trips_table() {
    section(T(CT_TRIPS_TITLE));
    y_ += 2;
    const std::vector<double> widths{34, 40, 40, 24, 24, 28};
    const TPdfTexts heading{T(CT_LOGGER), T(CT_START), T(CT_END), T(CT_MIN), T(CT_MAX), T(CT_VERDICT)};
    table_row(widths, heading, r_.fontItalic, 8);
    for (const TCertificateTrip& trip : c_.trips) {
        // A table carried onto a new page takes its heading with it.
        if (need(kRow))
            table_row(widths, heading, r_.fontItalic, 8);
        // The verdict cell takes one of two shared strings, chosen by trip.violated.
        table_row(widths,
                  {cp(trip_name(trip)), cp(utc(trip.start)), cp(utc(trip.end)), cp(celsius(trip.t_min)),
                   cp(celsius(trip.t_max)),
                   cp(TSharedStringTable::text(trip.violated ? IDS_4 : IDS_1, language_))},
                  r_.fontRegular, 8);
    }
}

// When certificate_chart yields nothing, the section title is not drawn either.
void TCertificateLayout::chart() {
    const std::optional<TChart> made = certificate_chart(c_);
    if (!made)
        return;
    const TChart& chart = *made;
    const double height = 75;
    section(T(CT_CHART_TITLE));
    need(height + 8);
    y_ += 2;
    HPDF_Page page = r_.CurrentPage();
    HPDF_Page_GSave(page);
    r_.SetFont(r_.fontRegular, 9);
    // The canvas takes the page's leading as the height of a line of the axis labels.
    HPDF_Page_SetTextLeading(page, float(4.5 * kPointsPerMm));
    // The canvas size is in points, truncated: the page width less both margins, by 75 mm.
    const int w = int(std::trunc((r_.PageWidth() - 2 * kMargin) * kPointsPerMm));
    const int h = int(std::trunc(height * kPointsPerMm));
    // The canvas gets the page, the cursor as its top offset and the left margin, both in points.
    TTeeHaruCanvas canvas(page, float(y_ * kPointsPerMm), float(kMargin * kPointsPerMm));
    chart.paint(canvas, 0, 0, w, h);
    HPDF_Page_GRestore(page);
    y_ += height + 6;
    // The legend: each logger's colour and serial.
    double x = kMargin;
    HPDF_Page_GSave(page);
    r_.SetFont(r_.fontRegular, 8);
    for (const TChartSeries& s : chart.series) {
        const TPdfText name = cp(s.name);
        const double width = 10 + r_.TextWidth(name) + 6;
        if (x + width > r_.PageWidth() - kMargin) {
            x = kMargin;
            y_ += 4.5;
        }
        // The colour is read with red in the low byte, then green, then blue.
        HPDF_Page_SetRGBStroke(page, float(s.colour & 0xFF) / 255.0f, float((s.colour >> 8) & 0xFF) / 255.0f,
                               float((s.colour >> 16) & 0xFF) / 255.0f);
        r_.DrawLine(x, y_ - 1, x + 8, y_ - 1, 2.0f);
        r_.DrawText(txLeft, x + 10, y_, name);
        x += width;
    }
    HPDF_Page_GRestore(page);
    y_ += 2;
}

// Columns start at a third of the page width. The printed name falls back to the user account when
// the full name is empty.
void TCertificateLayout::signatures() {
    // The decision stays on one page with its first signature.
    need(c_.signatures.empty() ? 40 : 80);
    section(T(CT_SIGNATURES_TITLE));
    const double W = r_.PageWidth();
    const double axis = W / 3;
    y_ = pairs({T(CT_DECISION), cp(decision_text(c_.decision))}, axis) + 2;
    if (c_.signatures.empty())
        y_ = pairs({cp(t(CT_NO_SIGNATURES))}, W / 2) + 2;
    for (const TCertificateSignature& s : c_.signatures) {
        // Each signature block gets 45 mm before its separator is drawn.
        need(45);
        y_ += 2;
        DrawSeparator(r_, kMargin + 20, y_);
        y_ += 1;
        y_ = pairs({T(CT_PRINTED_NAME), cp(s.full_name.isEmpty() ? s.user : s.full_name), T(CT_USER),
                    cp(s.user), T(CT_SIGNED_UTC), cp(utc(s.at)), T(CT_SIGNED_LOCAL),
                    cp(local(s.at, s.utc_offset)), T(CT_MEANING), cp(s.meaning), T(CT_DECISION),
                    cp(decision_text(s.decision))},
                   axis);
        if (!s.comment.isEmpty()) {
            // The comment wraps within its box, which is as tall as its lines need.
            const TPdfText comment = cp(s.comment);
            const double width = W - kMargin - axis;
            // Estimates lines from the text width over 90% of the box width, plus one. On a 210 mm
            // page the box is 130 mm wide, so a 250 mm text gives ceil(250/117) + 1 = 4 lines, and
            // the box is 18 mm tall.
            const double lines = std::ceil(r_.TextWidth(comment) / (width * 0.9)) + 1;
            need(lines * 4.5 + 5);
            // The label is drawn with an empty value. The box starts 3.6 mm above the returned
            // cursor to line up with the label, and the cursor then moves to the box's bottom.
            y_ = pairs({T(CT_COMMENT), {}}, axis);
            r_.DrawCell(csGood, axis, y_ - 3.6, width, lines * 4.5, comment);
            y_ += lines * 4.5 - 3.6;
        }
        y_ += 2;
    }
    // Keeps the audit head line and the validation note together; an empty archive head prints
    // "-".
    need(16);
    y_ += 6;
    HPDF_Page page = r_.CurrentPage();
    HPDF_Page_GSave(page);
    r_.SetFont(r_.fontRegular, 8);
    r_.DrawText(txLeft, kMargin, y_,
                T(CT_ARCHIVE_HEAD) + cp(c_.archive_head.isEmpty() ? QStringLiteral("-") : c_.archive_head));
    y_ += 4.5;
    r_.SetFont(r_.fontItalic, 8);
    r_.DrawText(txLeft, kMargin, y_, T(CT_VALIDATION));
    HPDF_Page_GRestore(page);
}

// header draws from the top margin of the page new_page has just begun; every later section
// continues from the cursor the one before it left.
void TCertificateLayout::draw() {
    new_page();
    header();
    budget_table();
    exposure();
    trips_table();
    chart();
    signatures();
}

} // namespace

// Every logger on one time axis, the label as the chart's band and the budget bands shaded behind it:
// warm bands in orange, cold in blue, those that allow no time at all darker.
std::optional<TChart> certificate_chart(const TReleaseCertificate& certificate) {
    // Trips beyond the eighth reuse the colours in order.
    constexpr TChartColor kPalette[] = {
        chart_rgb(200, 30, 30), chart_rgb(30, 60, 200), chart_rgb(20, 140, 60), chart_rgb(160, 60, 160),
        chart_rgb(220, 130, 0), chart_rgb(0, 150, 160), chart_rgb(110, 80, 40), chart_rgb(90, 90, 90)};
    TChart chart;
    chart.line_width = 1.5f;
    for (std::size_t i = 0; i < certificate.trips.size(); ++i) {
        const TCertificateTrip& trip = certificate.trips[i];
        TChartSeries series;
        series.name = trip_name(trip);
        series.colour = kPalette[i % std::size(kPalette)];
        for (std::size_t k = 0; k < trip.readings.size(); ++k) {
            // A reading further from the one before than the logging interval (at least 1 s) gets
            // a null point before it, so the line breaks instead of bridging the gap. With an
            // interval of 300 and readings at 0, 300 and 1200, a break comes before 1200.
            if (k > 0 &&
                trip.readings[k].time - trip.readings[k - 1].time > std::max<int64_t>(trip.interval, 1)) {
                TChartPoint gap;
                gap.null = true;
                series.points.push_back(gap);
            }
            TChartPoint p;
            p.x = double(trip.readings[k].time);
            p.y = trip.readings[k].celsius;
            // source keeps each point's index into the trip's readings; null gap points leave it
            // unset.
            p.source = k;
            series.points.push_back(p);
        }
        chart.series.push_back(std::move(series));
    }
    // When fit_series fails there is no chart, and the certificate leaves out the chart section.
    if (!chart.fit_series())
        return std::nullopt;
    // The label band and the shades appear only with a product. The axis widens to take in the
    // label with a degree to spare: a label of 2 to 8 gives a minimum of at most 1 and a maximum
    // of at least 9.
    if (!certificate.product.isEmpty()) {
        chart.band = std::make_pair(certificate.label_low, certificate.label_high);
        chart.left_min = std::min(chart.left_min, std::floor(certificate.label_low) - 1);
        chart.left_max = std::max(chart.left_max, std::ceil(certificate.label_high) + 1);
        for (const TCertificateBand& b : certificate.bands) {
            // Only bands starting at or above the label's upper bound count as warm; any other
            // band is shaded as cold.
            const bool warm = b.low >= certificate.label_high;
            const TChartColor colour = b.allowed > 0
                                           ? (warm ? chart_rgb(255, 236, 200) : chart_rgb(214, 232, 255))
                                           : (warm ? chart_rgb(255, 205, 205) : chart_rgb(180, 205, 250));
            chart.shades.push_back({b.low, b.high, colour});
        }
    }
    return chart;
}

// A linear search; an unknown key gives an empty string, and any language other than LANG_ENGLISH
// gets the Russian text.
QString certificate_text(TCertificateText key, int language) {
    for (const TTextEntry& e : kTexts)
        if (e.key == key)
            return QString::fromUtf8(language == LANG_ENGLISH ? e.english : e.russian);
    return {};
}

// On failure the result is empty and *error holds the reason, set either by new_report_document or
// here. error is written through without a check, so it must not be null.
std::vector<uint8_t> build_release_certificate(const TReleaseCertificate& certificate, QString* error) {
    const std::unique_ptr<TpdfReport> document = new_report_document(REPORT_NO_MEASURES, error);
    if (!document)
        return {};
    TpdfReport& report = *document;
    // The same language drives the document title and the whole layout.
    const int language = shared_strings().language();

    const TPdfText title = cp(certificate_text(CT_TITLE, language) + QLatin1Char(' ') + certificate.shipment);
    set_document_information(report, title, certificate.made_at);

    // The temporary layout draws every page before the document is saved.
    TCertificateLayout(report, certificate, language).draw();
    std::vector<uint8_t> pdf = report.SaveToBuffer();
    // An empty buffer and a failed stamp give the same message and an empty result.
    if (pdf.empty() || !stamp_validation_key(pdf)) {
        *error = QStringLiteral("the PDF document could not be written");
        return {};
    }
    return pdf;
}

} // namespace qm
