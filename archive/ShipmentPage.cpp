/*
 * Draws one shipment's evidence as a single page: a heading with the product, the suggested
 * verdict and the decision that holds, then a table of trips, a bar per temperature band, summary
 * lines, a chart with its legend and the table of signatures. show_shipment stores evidence and
 * status, show_status replaces only the status and the required signature count, and show_nothing
 * drops both and shows a message. Every one of these, and retranslate, ends in render, which
 * rebuilds all widgets from the stored state in the active language. The free functions turn
 * bands, budget times, decisions and statuses into the texts and colours the page uses. Table
 * heights are refitted on resize, because whether a horizontal scroll bar is needed depends on the
 * final width.
 */
#include "archive/ShipmentPage.h"

#include "archive/HistoryFrm.h"
#include "chart/ChartWidget.h"
#include "text/StringTable.h"
#include "text/WindowTable.h"

#include <QDateTime>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableWidget>
#include <QTimeZone>
#include <QVBoxLayout>
#include <cmath>

namespace qm {
namespace {

// Chooses between a Russian and an English UTF-8 literal through TWindowTable::pick for the given
// language.
QString pick(int language, const char* russian, const char* english) {
    return TWindowTable::pick(language, QString::fromUtf8(russian), QString::fromUtf8(english));
}

// Certificate texts are trimmed so that any surrounding whitespace they carry does not double the
// spaces the page adds between parts.
QString ct(TCertificateText key, int language) {
    return certificate_text(key, language).trimmed();
}

// Always formats in UTC whatever the machine's zone is; a local time is shown by shifting `time`
// by an offset first, as the signature table does.
QString utc_text(int64_t time, const QString& format = QStringLiteral("dd.MM.yyyy hh:mm")) {
    return QDateTime::fromSecsSinceEpoch(time, QTimeZone::utc()).toString(format);
}

// "+03:00": the signer's offset from UTC when they signed.
QString offset_text(int64_t offset) {
    // Example: offset 10800 gives 180 minutes, so "UTC+03:00"; offset −12600 gives 210 minutes, so
    // "UTC-03:30". Leftover seconds are dropped by the integer division.
    const int64_t minutes = std::abs(offset) / 60;
    return QStringLiteral("UTC%1%2:%3")
        .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        .arg(minutes / 60, 2, 10, QLatin1Char('0'))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

// Always one fixed decimal: 8 shows as "8.0".
QString celsius_text(double value) {
    return QString::number(value, 'f', 1);
}

// A temperature edge as the budget names it: at most one decimal, no trailing zero.
QString edge_text(double value) {
    // Rounded to one decimal first, then 'g' drops trailing zeros: 7.96 becomes 80/10, shown as
    // "8", and 2.5 stays "2.5".
    return QString::number(std::round(value * 10) / 10, 'g', 6);
}

// kAwaiting marks a release that has been signed but still needs another signature; an invalid
// QColor elsewhere means no colour of its own.
const QColor kGreen(0, 128, 0);
const QColor kAmber(200, 120, 0);
const QColor kRed(192, 0, 0);
const QColor kAwaiting(0, 90, 170);

// Read-only, unselectable and without focus, so the tables only display and never take keyboard
// input from the page.
QTableWidget* page_table(QWidget* parent, const char* name) {
    auto* table = new QTableWidget(parent);
    table->setObjectName(QLatin1String(name));
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setFocusPolicy(Qt::NoFocus);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    table->setWordWrap(false);
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Rows as tight as the text allows: the page shows trips, bars, signatures and a chart at once.
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 8);
    return table;
}

// A table as tall as its rows, up to `most` of them; more scroll.
void fit_table_height(QTableWidget* table, int most) {
    // Measured with every column as wide as its contents, then the last one takes what room is left.
    QHeaderView* header = table->horizontalHeader();
    // Stretching is switched off and every column made interactive so that resizeColumnsToContents
    // measures natural widths; `wide` is their sum before the last column is set to stretch again.
    header->setStretchLastSection(false);
    for (int c = 0; c < table->columnCount(); ++c)
        header->setSectionResizeMode(c, QHeaderView::Interactive);
    table->resizeColumnsToContents();
    int wide = 0;
    for (int c = 0; c < table->columnCount(); ++c)
        wide += table->columnWidth(c);
    if (table->columnCount() > 0)
        header->setSectionResizeMode(table->columnCount() - 1, QHeaderView::Stretch);
    // At least one row of height even when empty, so the header never sits on a zero-height table;
    // with 8 trips and `most` 6 the table is six rows tall and scrolls.
    const int rows = std::clamp(table->rowCount(), 1, most);
    const int row_height = table->verticalHeader()->defaultSectionSize();
    // Header height plus the rows plus the frame on both sides; the scroll bar's height is added
    // below only when it will appear.
    const int height = header->sizeHint().height() + rows * row_height + 2 * table->frameWidth();
    // Room for the scroll bar when the columns are wider than the table.
    const bool scrolls = wide > table->width() - 2 * table->frameWidth();
    table->setFixedHeight(height + (scrolls ? table->horizontalScrollBar()->sizeHint().height() : 0));
}

// The tooltip repeats the text because word wrap is off and narrow columns cut it; an invalid
// colour leaves the default foreground.
QTableWidgetItem* cell(const QString& text, const QColor& colour = QColor()) {
    auto* item = new QTableWidgetItem(text);
    if (colour.isValid())
        item->setForeground(colour);
    item->setToolTip(text);
    return item;
}

// A bold label with no text; render sets the text in the active language.
QLabel* section_title(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

} // namespace

// An infinite low edge means a band open below, and an infinite high edge a band open above; the
// low edge is tested first. Example: low −inf, high 8 gives the "below" text with "8 °C", while 2
// and 8 give "2…8 °C".
QString band_range_text(double low, double high, int language) {
    if (std::isinf(low))
        return ct(CT_BELOW, language).arg(edge_text(high) + QStringLiteral(" °C"));
    if (std::isinf(high))
        return ct(CT_ABOVE, language).arg(edge_text(low) + QStringLiteral(" °C"));
    return QStringLiteral("%1…%2 °C").arg(edge_text(low), edge_text(high));
}

// Examples: 59.7 becomes 59 seconds; −0.3 becomes 1; −90.2 becomes 91 with a leading U+2212 minus.
// Under a whole minute, such as −30, the sign is omitted. band_bar_text removes this same
// character.
QString budget_time_text(double seconds) {
    // Whole minutes, rounded toward the person's safety: a budget used up to the second never reads as a
    // minute left.
    const int64_t whole = seconds < 0 ? int64_t(std::ceil(-seconds)) : int64_t(std::floor(seconds));
    const QString text = history_duration_text(whole);
    return seconds < 0 && whole >= 60 ? QStringLiteral("−") + text : text;
}

// Bands with no allowance that were never exceeded are skipped; of the rest, the one with the
// least time left wins, and on a tie the earlier band. Example: left 600 s and 120 s gives the 120
// s band. With no bands, or all skipped, the result is empty.
std::optional<TBandExposure> tightest_band(const TExposure& exposure) {
    std::optional<TBandExposure> tightest;
    for (const TBandExposure& band : exposure.bands) {
        if (!band.exceeded() && band.band.allowed == 0)
            continue;
        if (!tightest || band.left < tightest->left)
            tightest = band;
    }
    return tightest;
}

// None leaves the switch and gets the no-decision text.
QString decision_text(TDecision decision, int language) {
    switch (decision) {
    case TDecision::Released:
        return ct(CT_RELEASED, language);
    case TDecision::Quarantined:
        return ct(CT_QUARANTINED, language);
    case TDecision::Rejected:
        return ct(CT_REJECTED, language);
    case TDecision::None:
        break;
    }
    return ct(CT_DECISION_NONE, language);
}

// None yields an invalid colour; cell then keeps the default foreground, and the heading falls
// back to black.
QColor decision_colour(TDecision decision) {
    switch (decision) {
    case TDecision::Released:
        return kGreen;
    case TDecision::Quarantined:
        return kAmber;
    case TDecision::Rejected:
        return kRed;
    case TDecision::None:
        break;
    }
    return {};
}

QString decision_state_text(const TDecisionState& state, int language) {
    // A release signed once where two are needed holds nothing yet; what held before still does.
    if (!state.release_signers.isEmpty())
        return pick(language, "ЖДЁТ ВТОРОЙ ПОДПИСИ", "AWAITING SECOND SIGNATURE");
    return decision_text(state.holding, language);
}

QColor decision_state_colour(const TDecisionState& state) {
    return state.release_signers.isEmpty() ? decision_colour(state.holding) : kAwaiting;
}

// A shipment changed after it was signed is reported as such in red, overriding any decision or
// pending signature.
QString shipment_status_text(const TShipmentStatus& status, int language) {
    if (status.content_changed)
        return pick(language, "ИЗМЕНЕНА ПОСЛЕ ПОДПИСИ", "CHANGED SINCE SIGNED");
    return decision_state_text(status.state, language);
}

QColor shipment_status_colour(const TShipmentStatus& status) {
    return status.content_changed ? kRed : decision_state_colour(status.state);
}

// Example: used 5400 s against 3600 s allowed leaves −1800, so the bar reads used / allowed,
// exceeded by the 1800 s text; otherwise it shows the time left.
QString band_bar_text(const TBandExposure& band, int language) {
    const QString used = budget_time_text(band.used);
    const QString allowed = budget_time_text(double(band.band.allowed));
    if (band.exceeded())
        return pick(language, "%1 / %2, превышено на %3", "%1 / %2, exceeded by %3")
            .arg(used, allowed, budget_time_text(-band.left).remove(QStringLiteral("−")));
    return pick(language, "%1 / %2, осталось %3", "%1 / %2, %3 left")
        .arg(used, allowed, budget_time_text(band.left));
}

// The nothing label and `content_` share the outer layout; render shows exactly one of them
// depending on whether evidence is stored.
TShipmentPage::TShipmentPage(QWidget* parent)
    : QWidget(parent) {
    setObjectName("ShipmentPage");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    nothing_label_ = new QLabel(this);
    nothing_label_->setObjectName("NoShipment");
    nothing_label_->setAlignment(Qt::AlignCenter);
    nothing_label_->setWordWrap(true);
    outer->addWidget(nothing_label_);

    content_ = new QWidget(this);
    outer->addWidget(content_, 1);
    auto* layout = new QVBoxLayout(content_);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* top = new QHBoxLayout;
    heading_ = new QLabel(content_);
    heading_->setObjectName("ShipmentHeading");
    heading_->setWordWrap(true);
    heading_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    sign_ = new QPushButton(content_);
    sign_->setObjectName("Sign");
    certificate_ = new QPushButton(content_);
    certificate_->setObjectName("Certificate");
    top->addWidget(heading_, 1);
    top->addWidget(sign_, 0, Qt::AlignTop);
    top->addWidget(certificate_, 0, Qt::AlignTop);
    layout->addLayout(top);

    auto* columns = new QHBoxLayout;
    layout->addLayout(columns, 1);

    // The left column scrolls when a shipment has many trips or signatures; the chart keeps its room.
    auto* scroll = new QScrollArea(content_);
    scroll->setObjectName("ShipmentDetails");
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* details = new QWidget(scroll);
    auto* left = new QVBoxLayout(details);
    left->setContentsMargins(0, 0, 4, 0);
    trips_title_ = section_title(details, "ShipmentTripsTitle");
    trips_ = page_table(details, "ShipmentTrips");
    exposure_title_ = section_title(details, "ExposureTitle");
    bars_box_ = new QWidget(details);
    bars_box_->setObjectName("Bars");
    // The grid is given `bars_box_` as parent, so `bars_box_->layout()` returns it and render can
    // cast it back to QGridLayout.
    new QGridLayout(bars_box_);
    bars_box_->layout()->setContentsMargins(0, 0, 0, 0);
    summary_ = new QLabel(details);
    summary_->setObjectName("ExposureSummary");
    summary_->setWordWrap(true);
    summary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    for (QWidget* w :
         std::initializer_list<QWidget*>{trips_title_, trips_, exposure_title_, bars_box_, summary_})
        left->addWidget(w);
    left->addStretch(1);
    scroll->setWidget(details);
    columns->addWidget(scroll, 5);

    auto* right = new QVBoxLayout;
    chart_title_ = section_title(content_, "ChartTitle");
    chart_ = new TChartWidget(content_);
    chart_->setObjectName("ShipmentChart");
    chart_->setMinimumSize(320, 200);
    legend_ = new QLabel(content_);
    legend_->setObjectName("Legend");
    legend_->setWordWrap(true);
    right->addWidget(chart_title_);
    right->addWidget(chart_, 1);
    right->addWidget(legend_);
    columns->addLayout(right, 6);

    // The decision history across the whole page: who signed, when, what it means and why, in full.
    decisions_title_ = section_title(content_, "DecisionsTitle");
    decisions_ = page_table(content_, "Decisions");
    layout->addWidget(decisions_title_);
    layout->addWidget(decisions_);

    // Both tables report their resizes to eventFilter, which refits their heights.
    trips_->installEventFilter(this);
    decisions_->installEventFilter(this);
    connect(sign_, &QPushButton::clicked, this, &TShipmentPage::sign_asked);
    connect(certificate_, &QPushButton::clicked, this, &TShipmentPage::certificate_asked);
    // Starts empty, showing the "choose a shipment" prompt.
    show_nothing(QString());
}

void TShipmentPage::show_shipment(const TShipmentEvidence& evidence, const TShipmentStatus& status,
                                  int release_needs) {
    evidence_ = evidence;
    status_ = status;
    release_needs_ = release_needs;
    nothing_.clear();
    render();
}

// Keeps the stored evidence, so the exposure, trips and chart are redrawn from it unchanged. With
// no evidence stored, render still shows only the nothing label.
void TShipmentPage::show_status(const TShipmentStatus& status, int release_needs) {
    status_ = status;
    release_needs_ = release_needs;
    render();
}

void TShipmentPage::show_nothing(const QString& why) {
    evidence_.reset();
    status_ = {};
    nothing_ = why;
    render();
}

bool TShipmentPage::eventFilter(QObject* watched, QEvent* event) {
    // Whether a table needs its scroll bar is known only once it has its width, which comes after the page's.
    if (event->type() == QEvent::Resize && evidence_) {
        // Trips show up to six rows and signatures up to five, the same limits render uses.
        if (watched == trips_)
            fit_table_height(trips_, 6);
        else if (watched == decisions_)
            fit_table_height(decisions_, 5);
    }
    return QWidget::eventFilter(watched, event);
}

// Every text on the page depends on the language, so a full render is the simplest way to
// translate it.
void TShipmentPage::retranslate() {
    render();
}

void TShipmentPage::render() {
    // The button captions are set before the early return, so they are already in the current
    // language when a shipment is shown later.
    const int language = language_dispatcher().active_language();
    sign_->setText(pick(language, "Подписать…", "Sign…"));
    certificate_->setText(pick(language, "Сертификат…", "Certificate…"));
    content_->setVisible(evidence_.has_value());
    nothing_label_->setVisible(!evidence_);
    if (!evidence_) {
        nothing_label_->setText(nothing_.isEmpty() ? pick(language, "Выберите отправку в списке.",
                                                          "Choose a shipment in the list.")
                                                   : nothing_);
        return;
    }
    const TShipmentEvidence& e = *evidence_;
    const TExposure& x = e.exposure;

    // The heading: what the shipment is, what its exposure suggests and what holds.
    QString product = ct(CT_NO_PRODUCT, language);
    // The name is HTML-escaped because the heading is rich text. The label caption loses its colon
    // and is lowercased to fit inside the parentheses, giving for example "Name, version 3 (label
    // 2…8 °C)".
    if (e.product)
        product = QStringLiteral("%1, %2 %3 (%4 %5)")
                      .arg(e.product->product.name.toHtmlEscaped(), ct(CT_VERSION, language))
                      .arg(e.product->product.version)
                      .arg(ct(CT_LABEL, language).remove(QLatin1Char(':')).toLower(),
                           QStringLiteral("%1…%2 °C")
                               .arg(edge_text(e.product->product.label_low),
                                    edge_text(e.product->product.label_high)));
    // Any verdict other than within budget or exceeded shows the no-product text in grey.
    const TCertificateText verdict = x.verdict == TExposureVerdict::WithinBudget     ? CT_WITHIN_BUDGET
                                     : x.verdict == TExposureVerdict::BudgetExceeded ? CT_BUDGET_EXCEEDED
                                                                                     : CT_NO_PRODUCT_GIVEN;
    const QColor verdict_colour = x.verdict == TExposureVerdict::WithinBudget     ? kGreen
                                  : x.verdict == TExposureVerdict::BudgetExceeded ? kRed
                                                                                  : QColor(90, 90, 90);
    const QColor holding = shipment_status_colour(status_);
    // The nine-argument arg fills %1 to %9. %10 is then the lowest placeholder left, so the
    // following single arg fills it with the escaped status text.
    heading_->setText(
        QStringLiteral("<b style='font-size:large'>%1 %2</b><br>%3 %4<br>%5 <b style='color:%6'>%7</b>"
                       "&nbsp;&nbsp;&nbsp;%8 <b style='color:%9'>%10</b>")
            .arg(ct(CT_SHIPMENT, language), e.shipment.identifier.toHtmlEscaped(), ct(CT_PRODUCT, language),
                 product, ct(CT_SUGGESTED, language), verdict_colour.name(), ct(verdict, language),
                 ct(CT_DECISION, language), holding.isValid() ? holding.name() : QStringLiteral("black"))
            .arg(shipment_status_text(status_, language).toHtmlEscaped()));
    heading_->setToolTip(status_text(status_, release_needs_));

    trips_title_->setText(ct(CT_TRIPS_TITLE, language));
    // clear drops items and headers; both tables are rebuilt completely on each render.
    trips_->clear();
    trips_->setColumnCount(6);
    trips_->setHorizontalHeaderLabels({ct(CT_LOGGER, language), ct(CT_START, language), ct(CT_END, language),
                                       ct(CT_MIN, language) + QStringLiteral(" °C"),
                                       ct(CT_MAX, language) + QStringLiteral(" °C"),
                                       ct(CT_VERDICT, language)});
    trips_->setRowCount(int(e.trips.size()));
    for (int row = 0; row < int(e.trips.size()); ++row) {
        const TArchive::TTripRow& t = e.trips[std::size_t(row)];
        trips_->setItem(row, 0, cell(QStringLiteral("%1 #%2").arg(t.serial).arg(t.number)));
        trips_->setItem(row, 1, cell(utc_text(t.start)));
        trips_->setItem(row, 2, cell(utc_text(t.end)));
        trips_->setItem(row, 3, cell(celsius_text(t.t_min)));
        trips_->setItem(row, 4, cell(celsius_text(t.t_max)));
        // The verdict column is red for a violated trip and green otherwise.
        trips_->setItem(
            row, 5,
            cell(TSharedStringTable::text(t.violated ? IDS_4 : IDS_1, language), t.violated ? kRed : kGreen));
    }
    // Fitted once here and again on each resize, once the final width is known.
    fit_table_height(trips_, 6);

    // A bar per band: the time used against the time allowed.
    exposure_title_->setText(ct(CT_EXPOSURE_TITLE, language));
    auto* grid = static_cast<QGridLayout*>(bars_box_->layout());
    // Deletes the previous render's labels, bars and layout items, so `bars_` holds only the bars
    // made below.
    while (QLayoutItem* item = grid->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    bars_.clear();
    int row = 0;
    for (const TBandExposure& b : x.bands) {
        auto* name = new QLabel(band_range_text(b.band.low, b.band.high, language), bars_box_);
        if (!b.band.reference.isEmpty())
            name->setToolTip(ct(CT_REFERENCE, language) + QStringLiteral(": ") + b.band.reference);
        auto* bar = new QProgressBar(bars_box_);
        bar->setObjectName(QStringLiteral("Band%1").arg(row));
        bar->setRange(0, 1000);
        // With no allowance, any use fills the bar and none leaves it empty. Example: 2700 s of
        // 3600 s gives 0.75, value 750; the clamp keeps overuse at a full bar.
        const double share = b.band.allowed > 0 ? b.used / double(b.band.allowed) : (b.used > 0 ? 1.0 : 0.0);
        bar->setValue(int(std::lround(std::clamp(share, 0.0, 1.0) * 1000)));
        bar->setFormat(band_bar_text(b, language));
        bar->setAlignment(Qt::AlignCenter);
        bar->setMinimumWidth(260);
        QPalette colours = bar->palette();
        // Red when exceeded, amber above 80 % of the allowance (3000 of 3600 s is 0.83), green
        // below that.
        colours.setColor(QPalette::Highlight, b.exceeded() ? kRed : share > 0.8 ? kAmber : kGreen);
        bar->setPalette(colours);
        bar->setToolTip(QStringLiteral("%1 %2").arg(ct(CT_LONGEST, language), budget_time_text(b.longest)));
        grid->addWidget(name, row, 0);
        grid->addWidget(bar, row, 1);
        bars_.push_back(bar);
        ++row;
    }
    grid->setColumnStretch(1, 1);
    bars_box_->setVisible(!x.bands.empty());

    QStringList lines;
    // Each summary line is the caption and its value; `warn` wraps the value in bold red HTML.
    const auto line = [&](TCertificateText key, const QString& value, bool warn = false) {
        lines << QStringLiteral("%1 %2").arg(
            ct(key, language),
            warn ? QStringLiteral("<b style='color:%1'>%2</b>").arg(kRed.name(), value) : value);
    };
    line(CT_IN_RANGE, budget_time_text(x.in_range));
    // Unknown time is always listed and turns red only when positive; unbudgeted time is listed
    // only when positive.
    line(CT_UNKNOWN, budget_time_text(x.unknown), x.unknown > 0);
    if (x.unbudgeted > 0)
        line(CT_UNBUDGETED, budget_time_text(x.unbudgeted), true);
    line(CT_LONGEST_EXCURSION, budget_time_text(x.longest_excursion));
    // NaN means no mean kinetic temperature was computed, and the line is left out.
    if (!std::isnan(x.mkt))
        line(CT_MKT, celsius_text(x.mkt) + QStringLiteral(" °C"));
    summary_->setText(lines.join(QStringLiteral("<br>")));

    // The same chart as the certificate's, from the same values.
    chart_title_->setText(ct(CT_CHART_TITLE, language));
    std::vector<TCertificateSignature> signed_by;
    for (const TKeptSignature& s : status_.signatures)
        signed_by.push_back(s.signature);
    // The chart comes from the same certificate builder and the same evidence, status signatures
    // and required count as the certificate, so both draw the same values.
    const TReleaseCertificate certificate = release_certificate(
        e.shipment.identifier, e.product ? std::optional(e.product->product) : std::nullopt, e.trips,
        e.readings, x, signed_by, release_needs_, QString(), 0);
    // When the certificate yields no chart, an empty one is shown instead of the previous
    // shipment's.
    chart_->chart() = certificate_chart(certificate).value_or(TChart());
    QStringList legend;
    // A series per trip, in the trips' order: legs of one logger are told apart by their number.
    const std::vector<TChartSeries>& series = chart_->chart().series;
    // Series colours keep red in the low byte, then green, then blue; 0x00FF8000, for example,
    // becomes "#0080ff". The legend stops at whichever of series and trips runs out first.
    for (std::size_t i = 0; i < series.size() && i < e.trips.size(); ++i)
        legend << QStringLiteral("<span style='color:#%1%2%3'>■</span>&nbsp;%4 #%5")
                      .arg(series[i].colour & 0xFF, 2, 16, QLatin1Char('0'))
                      .arg((series[i].colour >> 8) & 0xFF, 2, 16, QLatin1Char('0'))
                      .arg((series[i].colour >> 16) & 0xFF, 2, 16, QLatin1Char('0'))
                      .arg(e.trips[i].serial.toHtmlEscaped())
                      .arg(e.trips[i].number);
    legend_->setText(legend.join(QStringLiteral("&nbsp;&nbsp; ")));
    chart_->update();

    // Every signature, in the order signed.
    decisions_title_->setText(ct(CT_SIGNATURES_TITLE, language));
    decisions_->clear();
    decisions_->setColumnCount(7);
    decisions_->setHorizontalHeaderLabels({ct(CT_PRINTED_NAME, language).remove(QLatin1Char(':')),
                                           ct(CT_USER, language).remove(QLatin1Char(':')),
                                           ct(CT_SIGNED_UTC, language).remove(QLatin1Char(':')),
                                           ct(CT_SIGNED_LOCAL, language).remove(QLatin1Char(':')),
                                           ct(CT_MEANING, language).remove(QLatin1Char(':')),
                                           ct(CT_DECISION, language).remove(QLatin1Char(':')),
                                           ct(CT_COMMENT, language).remove(QLatin1Char(':'))});
    decisions_->setRowCount(int(status_.signatures.size()));
    for (int r = 0; r < int(status_.signatures.size()); ++r) {
        const TCertificateSignature& s = status_.signatures[std::size_t(r)].signature;
        decisions_->setItem(r, 0, cell(s.full_name));
        decisions_->setItem(r, 1, cell(s.user));
        decisions_->setItem(r, 2, cell(utc_text(s.at, QStringLiteral("dd.MM.yyyy hh:mm:ss"))));
        // The local column shifts the UTC instant by the stored offset and formats it as UTC.
        // Example: an offset of 10800 shows three hours later, followed by "UTC+03:00".
        decisions_->setItem(r, 3,
                            cell(utc_text(s.at + s.utc_offset, QStringLiteral("dd.MM.yyyy hh:mm:ss")) +
                                 QLatin1Char(' ') + offset_text(s.utc_offset)));
        decisions_->setItem(r, 4, cell(s.meaning));
        decisions_->setItem(r, 5, cell(decision_text(s.decision, language), decision_colour(s.decision)));
        decisions_->setItem(r, 6, cell(s.comment));
    }
    // With no signatures the table is hidden and the title itself says there are none.
    decisions_->setVisible(!status_.signatures.empty());
    if (status_.signatures.empty())
        decisions_title_->setText(ct(CT_SIGNATURES_TITLE, language) + QStringLiteral(": ") +
                                  ct(CT_NO_SIGNATURES, language));
    fit_table_height(decisions_, 5);
}

} // namespace qm
