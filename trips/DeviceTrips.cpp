/*
 * Shows a logger's trips in one window: a list of trips, newest first, and for the chosen one a
 * summary with a zone grid, its info text, a chart and a table of points, plus PDF and CSV export.
 * Choosing a trip runs selection_changed(), which fills every page from that trip; the language
 * table runs it again on a switch so composed texts follow. Trips are numbered from 1, oldest
 * first, and number n sits at list position listed_ - n, counted against the list as last filled.
 * OpenForBrowsing() puts a self-deleting copy on the screen.
 */
#include "trips/DeviceTrips.h"

#include "app/UserPrompts.h"
#include "chart/ChartWidget.h"
#include "chart/TripChart.h"
#include "report/ReportBuilder.h"
#include "settings/AtomicFile.h"
#include "text/Cp1251.h"
#include "text/FileNames.h"
#include "text/StringTable.h"
#include "text/WindowPlacement.h"
#include "trips/CsvExport.h"
#include "trips/TemperatureColour.h"
#include "trips/TripTexts.h"

#include <QAbstractTableModel>
#include <QComboBox>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QVBoxLayout>

namespace qm {

// The points of the selected trip, made into texts only for the rows on screen: a long trip has tens of
// thousands of them.
class TPointsModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    // Keeps only a pointer: the trip must outlive the model's use of it, or be replaced through
    // show() first.
    void show(const TExperiment* trip, int64_t offset, uint8_t sensor) {
        // The reset makes every view drop its cached rows and ask rowCount() again.
        beginResetModel();
        trip_ = trip;
        offset_ = offset;
        sensor_ = sensor;
        endResetModel();
    }

    void set_headers(QStringList headers) {
        headers_ = std::move(headers);
        // Lets the view repaint the headings of all five columns with the new texts.
        emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
    }

    int rowCount(const QModelIndex& parent = {}) const override {
        // Rows exist only at the root, one per point, and there are none while no trip is shown.
        return parent.isValid() || trip_ == nullptr ? 0 : int(trip_->points.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 5; }

    QVariant data(const QModelIndex& index, int role) const override {
        if (trip_ == nullptr || !index.isValid())
            return {};
        // The view asks only for indexes within rowCount() and columnCount(), so row and column
        // index the points and the five texts directly.
        const std::size_t k = std::size_t(index.row());
        if (role == Qt::BackgroundRole) {
            // Each row is coloured by its point's temperature, for the sensor passed to show().
            const TRgb c = temperature_colour(trip_->points[k].temperature, sensor_);
            return QColor(c.red, c.green, c.blue);
        }
        if (role == Qt::TextAlignmentRole)
            return int(Qt::AlignCenter);
        if (role != Qt::DisplayRole)
            return {};
        // Built afresh for each request: all five texts are made even though only one column is
        // returned.
        const TPointTexts t = point_texts(*trip_, k, offset_);
        const QString* columns[] = {&t.number, &t.date, &t.time, &t.offset, &t.temperature};
        return *columns[index.column()];
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        // Headings before set_headers(), or beyond the list it gave, fall back to the base class's
        // heading.
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section < headers_.size())
            return headers_[section];
        return QAbstractTableModel::headerData(section, orientation, role);
    }

private:
    // Not owned; points into the device's trip list.
    const TExperiment* trip_ = nullptr;
    int64_t offset_ = 0;
    uint8_t sensor_ = 0;
    QStringList headers_;
};

namespace {

// Number of columns in the zone grid; fill_zone_grid() writes one cell in each.
constexpr int kZoneColumns = 8;
// Background of a zone cell whose limit was broken.
const QColor kBrokenLimit(192, 192, 192);

// Value labels of the summary, by their object names.
struct TValueLabel {
    // Object name of the value label. fill_summary() and value_text() find the label by this name,
    // so each name must match one used there.
    const char* name;
    const char* russian;
    const char* english;
};

// These four tables feed add_values() in build(): each entry makes a caption label whose text
// follows the language, and an empty value label with the entry's name.
const TValueLabel kSummaryLabels[] = {
    {"StartDelay", "Задержка старта:", "Start delay:"},
    {"Measures", "Измерений:", "Measures:"},
    {"NormalZone", "Нормальная зона:", "Normal zone:"},
    {"Monitor", "Термомонитор:", "Thermomonitor:"},
};
const TValueLabel kTimeLabels[] = {
    {"TimeZone", "Часовой пояс:", "Time zone:"},
    {"Start", "Начало:", "Start:"},
    {"Stop", "Конец:", "Stop:"},
    {"Duration", "Длительность:", "Duration:"},
};
const TValueLabel kStatLabels[] = {
    {"Maximal", "Максимальная:", "Maximal:"},
    {"Minimal", "Минимальная:", "Minimal:"},
    {"Mean", "Средняя:", "Mean:"},
    {"Mkt", "МКТ:", "MKT:"},
};
const TValueLabel kSettingLabels[] = {
    {"Sensor", "Сенсор:", "Sensor:"},
    {"Period", "Период:", "Period:"},
    {"DtDt", " dT/dt <", " dT/dt <"},
    {"Dt", "dt <", "dt <"},
};

} // namespace

// Built off screen. build() must come before build_texts() and attach(), because attach() applies
// the active language at once, running every registered text function against the widgets build()
// made.
TTripsFrm::TTripsFrm(TDevice& device, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint)
    , device_(device) {
    // Shown and closed by the report flow as a window would be, but never on the screen, in a taskbar or
    // with the focus.
    setAttribute(Qt::WA_DontShowOnScreen);
    build();
    build_texts();
    texts_.attach();
    // Borderless and without size: the application drives this window, the user never sees it.
    setGeometry(0, 0, 0, 0);
}

TTripsFrm::~TTripsFrm() = default;

// Opens a browsing window that deletes itself when closed, framed and on screen, at least 900 by
// 640, filled from the device and centred over the given window or the primary screen.
TTripsFrm* TTripsFrm::OpenForBrowsing(TDevice& device, const QWidget* over) {
    auto* window = new TTripsFrm(device);
    window->setAttribute(Qt::WA_DeleteOnClose);
    set_on_screen(*window, true);
    window->resize(window->size().expandedTo(QSize(900, 640)));
    window->Show();
    // Placed only after being shown, at the size set above.
    place_over(*window, over);
    window->activateWindow();
    return window;
}

void TTripsFrm::build() {
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    selector_ = new QComboBox(this);
    // A push button with a menu keeps room for its arrow beside the text.
    export_button_ = new QPushButton(this);
    // The menu is a child of the button and is destroyed with it.
    auto* menu = new QMenu(export_button_);
    // Titles start empty; the language function registered at the end of build() fills them.
    auto* pdf = menu->addMenu(QString());
    pdf->setObjectName("PdfMenu");
    QAction* full = pdf->addAction(QString(), this, [this] { ExportPdf(REPORT_FULL); });
    QAction* no_measures = pdf->addAction(QString(), this, [this] { ExportPdf(REPORT_NO_MEASURES); });
    QAction* summary = pdf->addAction(QString(), this, [this] { ExportPdf(REPORT_SUMMARY); });
    menu->addAction(QStringLiteral("CSV"), this, [this] { ExportCsv(); });
    export_button_->setMenu(menu);
    top->addWidget(selector_, 1);
    top->addWidget(export_button_);
    layout->addLayout(top);

    tabs_ = new QTabWidget(this);
    tabs_->setTabPosition(QTabWidget::West);
    layout->addWidget(tabs_, 1);

    // Summary.
    auto* summary_page = new QWidget;
    auto* summary_layout = new QVBoxLayout(summary_page);
    auto* head = new QFormLayout;
    // A generic lambda, so it takes the fixed arrays and the spans alike. Each row pairs a
    // caption, given both language texts, with a value label named after the entry for
    // fill_summary().
    auto add_values = [this](QFormLayout* form, const auto& labels) {
        for (const TValueLabel& l : labels) {
            auto* caption = new QLabel;
            auto* value = new QLabel;
            value->setObjectName(QLatin1String(l.name));
            form->addRow(caption, value);
            texts_.text(caption, "text", QString::fromUtf8(l.russian), QString::fromUtf8(l.english));
        }
    };
    add_values(head, kSummaryLabels);
    summary_layout->addLayout(head);
    // Starts with no rows; fill_zone_grid() sets the count for each trip.
    zone_grid_ = new QTableWidget(0, kZoneColumns);
    zone_grid_->verticalHeader()->hide();
    zone_grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    zone_grid_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // Row heights are fixed and may go down to one pixel because fit_zone_rows() sets them itself
    // to share out the grid's height.
    zone_grid_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    zone_grid_->verticalHeader()->setMinimumSectionSize(1);
    zone_grid_->horizontalHeader()->setDefaultAlignment(Qt::Alignment(Qt::AlignCenter | Qt::TextWordWrap));
    // The rows are sized to fill the grid's height, so no vertical scroll bar is needed.
    zone_grid_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Resizes of the grid reach eventFilter(), which refits the rows.
    zone_grid_->installEventFilter(this);
    summary_layout->addWidget(zone_grid_, 1);
    auto* groups = new QHBoxLayout;
    const std::pair<const char*, const char*> group_titles[] = {
        {"Время:", "Time:"}, {"Статиситка:", "Statistics:"}, {"Установки:", "Settings:"}};
    int g = 0;
    // Three groups of four entries each, matched to group_titles by g.
    for (const auto* labels : {kTimeLabels, kStatLabels, kSettingLabels}) {
        auto* box = new QGroupBox;
        auto* form = new QFormLayout(box);
        add_values(form, std::span<const TValueLabel>(labels, 4));
        texts_.text(box, "title", QString::fromUtf8(group_titles[g].first),
                    QString::fromUtf8(group_titles[g].second));
        groups->addWidget(box);
        ++g;
    }
    summary_layout->addLayout(groups);
    tabs_->addTab(summary_page, QString());

    // Info.
    info_memo_ = new QPlainTextEdit;
    info_memo_->setReadOnly(true);
    info_memo_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    info_memo_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    tabs_->addTab(info_memo_, QString());

    // Graph.
    chart_ = new TChartWidget;
    // The tip reads the selected trip when a point is hovered, not when the chart was filled, and
    // is empty when no trip is chosen.
    chart_->set_tip([this](std::size_t k) {
        const TExperiment* trip = selected_trip();
        return trip != nullptr ? point_tip(*trip, k, utc_offset_).join(QLatin1Char('\n')) : QString();
    });
    tabs_->addTab(chart_, QString());

    // Points.
    points_model_ = new TPointsModel(this);
    points_view_ = new QTableView;
    points_view_->setModel(points_model_);
    points_view_->verticalHeader()->hide();
    points_view_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    tabs_->addTab(points_view_, QString());

    // Any change of list position, by the person or by code outside a signal blocker, refreshes
    // every page.
    connect(selector_, &QComboBox::currentIndexChanged, this, [this] { selection_changed(); });

    texts_.text(export_button_, "text", QStringLiteral("Экспорт"), QStringLiteral("Export"));
    // Guarded by the PDF menu, so the function is skipped once the menu is gone.
    texts_.custom(pdf, [pdf, full, no_measures, summary](int language) {
        pdf->setTitle(QStringLiteral("PDF"));
        full->setText(TWindowTable::pick(language, QStringLiteral("Полный"), QStringLiteral("Full")));
        no_measures->setText(
            TWindowTable::pick(language, QStringLiteral("Без измерений"), QStringLiteral("No measures")));
        summary->setText(
            TWindowTable::pick(language, QStringLiteral("Только сводка"), QStringLiteral("Summary only")));
    });
}

void TTripsFrm::build_texts() {
    // Guarded by the window itself; runs at attach() and on every language switch.
    texts_.custom(this, [this](int language) {
        const bool en = language == LANG_ENGLISH;
        setWindowTitle((en ? QStringLiteral("Trips") : QStringLiteral("Перевозки")) + QStringLiteral(" - ") +
                       device_.serial_text());
        const char* tabs_ru[] = {"Сводка", "Инфо", "График", "Точки"};
        const char* tabs_en[] = {"Summary", "Info", "Graph", "Points"};
        for (int i = 0; i < 4; ++i)
            tabs_->setTabText(i, QString::fromUtf8(en ? tabs_en[i] : tabs_ru[i]));
        zone_grid_->setHorizontalHeaderLabels(
            en ? QStringList{"No", "Zone span", "Counter type", "Time allowed", "Entries allowed",
                             "Total time", "Entry time", "Zone entries"}
               : QStringList{"№", "Диапазон", "Тип счетчика", "Разрешено времени", "Разрешено заходов",
                             "Суммарное пребывание", "Разовое пребывание", "Заходов в зону"});
        points_model_->set_headers(
            en ? QStringList{"#", "Date", "Time", "Time offset", "Measures"}
               : QStringList{"#", "Дата", "Время", "Относительное время", "Измерения"});
        // The summary, the zones' words and an empty text's "(Empty)" follow as the headings do.
        if (listed_ > 0)
            selection_changed();
    });
}

// Reads the UTC offset before filling the list, because the list texts, the summary and the points
// all show local time with it. The newest trip is chosen, and selection_changed() is also called
// directly because setting the index the list already has emits no signal.
void TTripsFrm::Show() {
    utc_offset_ = device_.utc_offset.count();
    fill_list();
    selector_->setCurrentIndex(listed_ > 0 ? 0 : -1);
    show();
    selection_changed();
}

// Signals are blocked while the list is cleared and refilled, so its passing positions refresh no
// pages. Items go newest first: with 3 trips the list reads 3, 2, 1, and position 0 is trip 3.
void TTripsFrm::fill_list() {
    QSignalBlocker block(selector_);
    selector_->clear();
    listed_ = int(device_.trips.size());
    for (int number = listed_; number >= 1; --number)
        selector_->addItem(trip_selector_text(*device_.trips[std::size_t(number - 1)], number, utc_offset_));
}

// Acts only when the trip count differs from the list. Example: trip 2 of 3 sits at position 1;
// after two more trips arrive it sits at position 3, and select_number(2) moves there.
void TTripsFrm::TripsChanged() {
    if (int(device_.trips.size()) == listed_)
        return;
    // The person goes on looking at the trip they chose; the new ones join the list above it.
    const int shown = selected_number();
    fill_list();
    // Blocked because a trip that was already shown stays on every page unchanged; only a fresh
    // choice of the newest trip refreshes them below.
    QSignalBlocker block(selector_);
    if (shown > 0)
        select_number(shown);
    else
        selector_->setCurrentIndex(listed_ > 0 ? 0 : -1);
    if (shown == 0)
        selection_changed();
}

// Numbers are taken against the list as it stands, never against a trip list that grew since.
int TTripsFrm::selected_number() const {
    // Position -1 (nothing chosen, or an empty list) maps to 0, meaning no trip. Example: with
    // listed_ 5, position 0 gives trip 5.
    const int position = selector_->currentIndex();
    return position < 0 ? 0 : listed_ - position;
}

void TTripsFrm::select_number(int number) {
    // Numbers outside 1..listed_ leave the choice as it is.
    if (number >= 1 && number <= listed_)
        selector_->setCurrentIndex(listed_ - number);
}

const TExperiment* TTripsFrm::selected_trip() const {
    const int number = selected_number();
    // Trip number n is device_.trips[n - 1].
    return number > 0 ? device_.trips[std::size_t(number - 1)].get() : nullptr;
}

QString TTripsFrm::value_text(const char* name) const {
    // Reads the value label that the summary filled, by its object name; a name with no such label
    // gives an empty text.
    const auto* label = findChild<QLabel*>(QLatin1String(name));
    return label != nullptr ? label->text() : QString();
}

void TTripsFrm::selection_changed() {
    const TExperiment* trip = selected_trip();
    // With no trip, the points and the chart are emptied, while the summary, zone grid and info
    // text keep what they showed.
    if (trip == nullptr) {
        points_model_->show(nullptr, 0, 0);
        chart_->chart().clear();
        chart_->update();
        return;
    }
    fill_summary(*trip);
    fill_zone_grid(*trip);
    const QString text = from_cp1251(trip->info_text);
    // An empty info text shows as the shared table's word for empty in brackets, in the language
    // active at this call.
    info_memo_->setPlainText(text.isEmpty() ? QLatin1Char('(') + ids(IDS_82) + QLatin1Char(')') : text);
    plot_trip(chart_->chart(), *trip, utc_offset_);
    chart_->update();
    points_model_->show(trip, utc_offset_, device_.settings.sensor);
}

// Each text goes to the value label with that object name; a name with no such label is skipped
// without notice.
void TTripsFrm::fill_summary(const TExperiment& trip) {
    const std::pair<const char*, QString> values[] = {
        {"StartDelay", trip_start_delay_text(trip)},
        {"Measures", trip_points_text(trip)},
        {"NormalZone", trip_normal_zone_text(trip)},
        {"Monitor", trip_monitor_text(trip)},
        {"TimeZone", time_zone_text(utc_offset_)},
        {"Start", trip_start_text(trip, utc_offset_)},
        {"Stop", trip_end_text(trip, utc_offset_)},
        {"Duration", trip_duration_text(trip)},
        {"Maximal", trip_max_text(trip)},
        {"Minimal", trip_min_text(trip)},
        {"Mean", trip_mean_text(trip)},
        {"Mkt", trip_mkt_text(trip)},
        {"Sensor", trip_sensor_text(trip)},
        {"Period", trip_period_text(trip)},
        {"DtDt", trip_dtdt_text(trip)},
        {"Dt", trip_dt_text(trip)},
    };
    for (const auto& [name, text] : values)
        if (auto* label = findChild<QLabel*>(QLatin1String(name)))
            label->setText(text);
}

void TTripsFrm::fill_zone_grid(const TExperiment& trip) {
    // One row per zone slot in use; lowering the count drops the rows beyond it.
    const int rows = slots_in_use(trip);
    zone_grid_->setRowCount(rows);
    for (int i = 0; i < rows; ++i) {
        const QString cells[kZoneColumns] = {
            QString::number(zone_number(trip, i)), zone_band_text(trip, i),
            zone_counter_type_text(trip, i),       zone_time_allowed_text(trip, i),
            zone_entries_allowed_text(trip, i),    zone_total_time_text(trip, i),
            zone_entry_time_text(trip, i),         zone_entries_text(trip, i)};
        const bool cumulative = trip.zones[i].counter_type == kCounterCumulative;
        const bool time_broken = time_limit_broken(trip, i);
        for (int c = 0; c < kZoneColumns; ++c) {
            // The grid takes ownership of the item, and setItem() deletes any item already in that
            // cell.
            auto* item = new QTableWidgetItem(cells[c]);
            item->setTextAlignment(Qt::AlignCenter);
            // The total-time column marks a broken time limit for cumulative counters and the
            // entry-time column marks it for the others; the entries column marks a broken entry
            // limit for any counter type.
            const bool broken = (c == 5 && cumulative && time_broken) ||
                                (c == 6 && !cumulative && time_broken) ||
                                (c == 7 && entries_limit_broken(trip, i));
            if (broken)
                item->setBackground(kBrokenLimit);
            zone_grid_->setItem(i, c, item);
        }
    }
    // Row heights depend on the row count, so they are refitted after every fill.
    fit_zone_rows();
}

// The grid's height is shared among its rows, the heading counting twice: each zone row takes
// height / (rows + 1), where the rows count the heading too.
void TTripsFrm::fit_zone_rows() {
    // Example: 300 pixels inside the frame and 4 zone rows give 300 / 6 = 50 per row and a heading
    // of 100; with no rows the heading takes 2 * (height / 2).
    const int rows = zone_grid_->rowCount();
    const int height = zone_grid_->height() - 2 * zone_grid_->frameWidth();
    // std::max keeps rows at least one pixel high in a very small grid.
    const int row = std::max(1, height / (rows + 2));
    zone_grid_->horizontalHeader()->setFixedHeight(2 * row);
    for (int i = 0; i < rows; ++i)
        zone_grid_->setRowHeight(i, row);
}

bool TTripsFrm::eventFilter(QObject* watched, QEvent* event) {
    // Returns the base result, so the grid still receives its resize.
    if (watched == zone_grid_ && event->type() == QEvent::Resize)
        fit_zone_rows();
    return QWidget::eventFilter(watched, event);
}

// Returns false when no trip is chosen, when the report cannot be built (after showing the error),
// and when saving is cancelled or fails.
bool TTripsFrm::ExportPdf(int variant) {
    const int number = selected_number();
    if (number == 0)
        return false;
    QString error;
    const std::vector<uint8_t> pdf = build_trip_report(device_, number, variant, &error);
    if (pdf.empty()) {
        user_prompts().show_error(this, error);
        return false;
    }
    QString written;
    if (!save_report_pdf(this, report_number(device_, number), pdf, &written))
        return false;
    // Handed out only now: the person chose where, and it is there.
    report_handed_out(device_, number, variant, pdf, written);
    return true;
}

// Asks for a path under the report number made fit for a file name, writes the bytes atomically
// and opens the saved file with the desktop's handler. An empty path means the person cancelled,
// which gives false with no message; written receives the absolute path only on success.
bool save_report_pdf(QWidget* parent, const QString& report_number, std::span<const uint8_t> pdf,
                     QString* written) {
    const QString path =
        user_prompts().save_file(parent, safe_file_name(report_number), QString::fromLatin1(kPdfFileFilter),
                                 QString::fromLatin1(kPdfFileExtension));
    if (path.isEmpty())
        return false;
    QString error;
    if (!write_file_atomically(path, pdf, &error)) {
        user_prompts().show_error(parent, error);
        return false;
    }
    if (written != nullptr)
        *written = QFileInfo(path).absoluteFilePath();
    user_prompts().open_with_desktop(path);
    return true;
}

// Follows the same flow as save_report_pdf() for one trip's CSV. A number outside the device's
// trips returns false at once, which covers 0 from a window with nothing chosen; without device
// info the file name is built with hardware 0.
bool save_trip_csv(QWidget* parent, const TDevice& device, int number, int64_t utc_offset) {
    if (number < 1 || number > int(device.trips.size()))
        return false;
    const uint8_t hardware = device.info ? device.info->hardware : 0;
    const QString path = user_prompts().save_file(
        parent, safe_file_name(export_file_name(hardware, device.serial_text(), number)),
        QString::fromLatin1(kCsvFileFilter), QString::fromLatin1(kCsvFileExtension));
    if (path.isEmpty())
        return false;
    QString error;
    if (!write_trip_csv(path, *device.trips[std::size_t(number - 1)], utc_offset, &error)) {
        user_prompts().show_error(parent, error);
        return false;
    }
    user_prompts().open_with_desktop(path);
    return true;
}

// selected_number() may be 0, and save_trip_csv() then returns false without asking for a path.
bool TTripsFrm::ExportCsv() {
    return save_trip_csv(this, device_, selected_number(), utc_offset_);
}

} // namespace qm
