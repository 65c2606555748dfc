/*
 * Window over the archive: three tabs list kept trips, audit trail entries and shipments, each
 * through a paged model whose fetch closure refresh rebuilds from the filter widgets. refresh
 * records the archive head it showed. While the window is visible, a 2 s timer and re-activation
 * call RefreshIfChanged, which reloads quietly only when the head has moved. Shipment rows need
 * exposures computed from kept readings, so a quiet reload with another tab in front only marks
 * them stale until their tab is shown. Verification runs on a thread with its own archive
 * connection and reports back through queued calls. Trip rows open browsing windows, export PDF or
 * CSV, or make shipments; shipments are signed and certified through dialogs.
 */
#include "archive/HistoryFrm.h"

#include "app/UserPrompts.h"
#include "archive/AuditTexts.h"
#include "archive/DateFilterEdit.h"
#include "archive/NewShipmentDlg.h"
#include "archive/ShipmentPage.h"
#include "archive/SignShipmentDlg.h"
#include "device/Device.h"
#include "report/PdfReport.h"
#include "report/ReportBuilder.h"
#include "text/StringTable.h"
#include "text/WindowPlacement.h"
#include "trips/DeviceTrips.h"
#include "trips/TripTexts.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QTimeZone>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace qm {
namespace {

using TOrder = TArchive::TTripFilter::TOrder;

// The trips table's columns, in the order the filter can sort by them.
const TOrder kTripColumns[] = {TOrder::Serial,   TOrder::Number,  TOrder::Start, TOrder::End,
                               TOrder::Duration, TOrder::Verdict, TOrder::TMin,  TOrder::TMax,
                               TOrder::ReadBy,   TOrder::ReadAt,  TOrder::Host};

// Shown to the minute and in UTC whatever the machine's zone, matching the "(UTC)" headings.
QString utc_text(int64_t time) {
    return QDateTime::fromSecsSinceEpoch(time, QTimeZone::utc()).toString(QStringLiteral("dd.MM.yyyy hh:mm"));
}

} // namespace

// A length of time, never a time of day.
QString history_duration_text(int64_t seconds) {
    // Negative lengths show as zero and seconds are dropped. From a day up only days and hours are
    // shown: 93784 s is 1563 minutes, giving 1 day and 1563 % 1440 / 60 = 2 hours, while the 3
    // spare minutes are lost.
    const int64_t minutes = std::max<int64_t>(0, seconds) / 60;
    if (minutes >= 24 * 60)
        return ids(IDS_DURATION_DAYS).arg(minutes / (24 * 60)).arg(minutes % (24 * 60) / 60);
    if (minutes >= 60)
        return ids(IDS_DURATION_HOURS).arg(minutes / 60).arg(minutes % 60);
    return ids(IDS_DURATION_MINUTES).arg(minutes);
}

namespace {

// The audit trail's columns.
enum TAuditColumn { kWhen, kLogger, kWho, kComputer, kAction, kField, kOld, kNew, kReason, kTaken };

// Column numbers follow kTripColumns and trip_headers. Column 5 colours the verdict red for a
// violated trip and green otherwise. The count, minimum and maximum columns are right-aligned.
QVariant trip_cell(const TArchive::TTripRow& t, int column, int role) {
    if (role == Qt::ForegroundRole && column == 5)
        return QColor(t.violated ? QColor(192, 0, 0) : QColor(0, 128, 0));
    if (role == Qt::TextAlignmentRole && (column == 1 || column == 6 || column == 7))
        return int(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return {};
    switch (column) {
    case 0:
        return t.serial;
    case 1:
        return t.number;
    case 2:
        return utc_text(t.start);
    case 3:
        return utc_text(t.end);
    case 4:
        return history_duration_text(t.end - t.start);
    case 5:
        return ids(t.violated ? IDS_4 : IDS_1);
    case 6:
        return QString::number(t.t_min, 'f', 1);
    case 7:
        return QString::number(t.t_max, 'f', 1);
    case 8:
        // The reader's full name is shown with the login in brackets only when it is known and
        // differs from the login.
        return t.read_by_name.isEmpty() || t.read_by_name == t.read_by
                   ? t.read_by
                   : QStringLiteral("%1 (%2)").arg(t.read_by_name, t.read_by);
    case 9:
        return utc_text(t.read_at);
    case 10:
        return t.host;
    default:
        return {};
    }
}

// The switch cases 0..9 are the TAuditColumn values in order. The taken column is centred, and
// rejected entries show in red.
QVariant audit_cell(const TArchive::TAuditRow& e, int column, int role) {
    if (role == Qt::ForegroundRole && column == kTaken && !e.accepted)
        return QColor(192, 0, 0);
    if (role == Qt::TextAlignmentRole && column == kTaken)
        return int(Qt::AlignCenter);
    if (role == Qt::ToolTipRole && column >= kField && column <= kReason)
        role = Qt::DisplayRole;
    if (role != Qt::DisplayRole)
        return {};
    // The language is read on every call, so a repaint after a language switch redraws actions,
    // fields and values in the new language.
    const int language = language_dispatcher().active_language();
    switch (column) {
    case 0:
        return QDateTime::fromSecsSinceEpoch(e.at, QTimeZone::utc())
            .toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
    case 1:
        return e.serial;
    case 2:
        return e.full_name.isEmpty() || e.full_name == e.os_user
                   ? e.os_user
                   : QStringLiteral("%1 (%2)").arg(e.full_name, e.os_user);
    case 3:
        return e.host;
    case 4:
        return audit_action_text(e.action, language);
    case 5:
        return audit_field_text(e.field, language);
    case 6:
        return audit_value_text(e.old_value, language);
    case 7:
        return audit_value_text(e.new_value, language);
    case 8:
        return e.reason;
    case 9:
        return e.accepted ? QStringLiteral("✓") : QStringLiteral("✗");
    default:
        return {};
    }
}

// The shipments' columns.
enum TShipmentColumn { kShipment, kProduct, kTrips, kTimeLeft, kDecision, kSigners };

// Each call looks up the tightest band afresh from the row's exposure. A row whose exposure could
// not be computed shows "?" as time left, and a row with an exposure but no band shows a dash.
QVariant shipment_cell(const TShipmentListRow& r, int column, int role) {
    const int language = language_dispatcher().active_language();
    const TShipmentStatus& s = r.status;
    const std::optional<TBandExposure> tightest = r.exposure ? tightest_band(*r.exposure) : std::nullopt;
    if (role == Qt::ForegroundRole) {
        if (column == kTimeLeft && tightest && tightest->exceeded())
            return QColor(192, 0, 0);
        if (column == kDecision) {
            const QColor colour = shipment_status_colour(s);
            return colour.isValid() ? QVariant(colour) : QVariant();
        }
        return {};
    }
    if (role == Qt::TextAlignmentRole && (column == kTrips || column == kTimeLeft))
        return int(Qt::AlignRight | Qt::AlignVCenter);
    if (role == Qt::ToolTipRole) {
        // A problem met while computing the exposure takes the time-left tooltip over the band's
        // range.
        if (column == kTimeLeft && !r.problem.isEmpty())
            return r.problem;
        if (column == kTimeLeft && tightest)
            return band_range_text(tightest->band.low, tightest->band.high, language);
        if (column == kDecision)
            return status_text(s, r.release_needs);
        if (column == kSigners)
            role = Qt::DisplayRole;
        else
            return {};
    }
    if (role != Qt::DisplayRole)
        return {};
    switch (column) {
    case kShipment:
        return s.shipment.identifier;
    case kProduct:
        return s.shipment.product;
    case kTrips:
        return int(s.shipment.trips.size());
    case kTimeLeft:
        if (!r.exposure)
            return QStringLiteral("?");
        return tightest ? budget_time_text(tightest->left) : QStringLiteral("—");
    case kDecision:
        return shipment_status_text(s, language);
    // One person may sign several times, so each name is listed once, in the order first signed.
    case kSigners: {
        QStringList names;
        for (const TKeptSignature& k : s.signatures) {
            const TCertificateSignature& g = k.signature;
            const QString name = g.full_name.isEmpty() || g.full_name == g.user
                                     ? g.user
                                     : QStringLiteral("%1 (%2)").arg(g.full_name, g.user);
            if (!names.contains(name))
                names << name;
        }
        return names.join(QStringLiteral(", "));
    }
    default:
        return {};
    }
}

// The order matches TShipmentColumn.
QStringList shipment_headers(int language) {
    return language == LANG_ENGLISH
               ? QStringList{"Shipment", "Product", "Trips", "Time left", "Decision", "Signed by"}
               : QStringList{"Отправка", "Продукт", "Перевозок", "Осталось времени", "Решение", "Подписали"};
}

// The order matches kTripColumns and the column numbers in trip_cell.
QStringList trip_headers(int language) {
    return language == LANG_ENGLISH
               ? QStringList{"Logger",  "Trip",    "Start (UTC)", "End (UTC)",     "Duration", "Verdict",
                             "Min, °C", "Max, °C", "Read by",     "Read at (UTC)", "Computer"}
               : QStringList{"Логгер",       "Перевозка",     "Начало (UTC)", "Конец (UTC)",
                             "Длительность", "Вердикт",       "Мин, °C",      "Макс, °C",
                             "Считал",       "Считано (UTC)", "Компьютер"};
}

// The order matches TAuditColumn.
QStringList audit_headers(int language) {
    return language == LANG_ENGLISH
               ? QStringList{"When (UTC)", "Logger",    "Who",       "Computer", "Action",
                             "Field",      "Old value", "New value", "Reason",   "Taken"}
               : QStringList{"Когда (UTC)", "Логгер", "Кто",   "Компьютер", "Действие",
                             "Поле",        "Было",   "Стало", "Причина",   "Принято"};
}

// The clear button's object name is derived from the edit's, for example "Since" gives
// "SinceClear".
TDateFilterEdit* date_filter_edit(QWidget* parent, const char* name) {
    auto* edit = new TDateFilterEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->clear_button()->setObjectName(QLatin1String(name) + QStringLiteral("Clear"));
    return edit;
}

// The widest a column gets before the view is full, and the least it keeps when the view is narrow.
constexpr int kWidestColumn = 240;
constexpr int kNarrowestColumn = 48;

// Columns as wide as their headings and first rows, the widest cut first until the view holds them all
// without scrolling sideways; `stretch` takes what room is left.
void fit_view_columns(QTableView* view, int stretch) {
    QHeaderView* header = view->horizontalHeader();
    const int columns = view->model()->columnCount();
    for (int c = 0; c < columns; ++c)
        header->setSectionResizeMode(c, QHeaderView::Interactive);
    // Contents sizing measures only the rows already loaded; each width is then capped at
    // kWidestColumn before cutting.
    view->resizeColumnsToContents();
    std::vector<int> widths(std::size_t(columns), 0);
    int total = 0;
    for (int c = 0; c < columns; ++c) {
        widths[std::size_t(c)] = std::min(view->columnWidth(c), kWidestColumn);
        total += widths[std::size_t(c)];
    }
    const int room = view->viewport()->width();
    while (total > room) {
        auto widest = std::max_element(widths.begin(), widths.end());
        if (*widest <= kNarrowestColumn)
            break;
        const int cut = std::min(total - room, std::max(1, *widest - kNarrowestColumn));
        // A step at a time, so that two wide columns are cut alike.
        const int step = std::min(cut, std::max(1, (*widest - kNarrowestColumn) / 4));
        *widest -= step;
        total -= step;
    }
    for (int c = 0; c < columns; ++c)
        view->setColumnWidth(c, widths[std::size_t(c)]);
    // Last-section stretch is turned off so that only the chosen column, not the last one, absorbs
    // the leftover room.
    header->setStretchLastSection(false);
    header->setSectionResizeMode(stretch, QHeaderView::Stretch);
}

// Rows are chosen whole, one at a time, and cells are read-only. Callers change the selection mode
// where they need more.
QTableView* table_view(QWidget* parent, QAbstractItemModel* model, const char* name) {
    auto* view = new QTableView(parent);
    view->setObjectName(QLatin1String(name));
    view->setModel(model);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->verticalHeader()->hide();
    view->horizontalHeader()->setStretchLastSection(true);
    view->setWordWrap(false);
    return view;
}

} // namespace

// typing_ delays a refresh until typing pauses for 250 ms. watch_ polls the archive head every 2
// s, but only while the window is shown.
THistoryFrm::THistoryFrm(TArchiveLocation location, QByteArray default_password, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , location_(std::move(location))
    , default_password_(std::move(default_password))
    , archive_(location_) {
    setObjectName("HistoryFrm");
    typing_ = new QTimer(this);
    typing_->setSingleShot(true);
    typing_->setInterval(250);
    connect(typing_, &QTimer::timeout, this, [this] { Refresh(); });
    watch_ = new QTimer(this);
    watch_->setInterval(2000);
    connect(watch_, &QTimer::timeout, this, [this] { RefreshIfChanged(); });
    build();
    build_texts();
    // The event filter lets each view refit its columns when its viewport gets its real size.
    texts_.attach();
    for (QTableView* view : {trips_view_, audit_view_, shipments_view_})
        view->viewport()->installEventFilter(this);
    // As wide as a 1280 px screen allows: both lists' columns then stand whole in either language.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const int room = screen != nullptr ? screen->availableGeometry().width() - 40 : 1240;
    // A shipment's page wants height for its trips, bars, signatures and chart under the list.
    const int height = screen != nullptr ? screen->availableGeometry().height() - 60 : 640;
    // Example: on a 1920 × 1080 screen the width 1880 is clamped to 1240 and the height 1020 to
    // 760. Without a screen the fallbacks 1240 × 640 are used.
    resize(std::clamp(room, 800, 1240), std::clamp(height, 640, 760));
}

THistoryFrm::~THistoryFrm() {
    // Joins the verification thread, which uses this window, so it has ended before the window's
    // members go.
    if (verifier_.joinable())
        verifier_.join();
    for (const QPointer<TTripsFrm>& window : trip_windows_)
        delete window.data(); // before the devices they show
}

void THistoryFrm::build() {
    auto* layout = new QVBoxLayout(this);
    tabs_ = new QTabWidget(this);
    tabs_->addTab(build_trips_tab(), QString());
    tabs_->addTab(build_audit_tab(), QString());
    tabs_->addTab(build_shipments_tab(), QString());
    // One Refresh for every tab, beside them.
    refresh_ = new QPushButton(tabs_);
    refresh_->setObjectName("Refresh");
    tabs_->setCornerWidget(refresh_, Qt::TopRightCorner);
    connect(refresh_, &QPushButton::clicked, this, [this] { Refresh(); });
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int tab) {
        // Tab 2 is the shipments tab. The stale flag left by a quiet refresh is cleared and the
        // list reloaded only when that tab comes to the front.
        if (tab == 2 && shipments_stale_) {
            shipments_stale_ = false;
            refresh_shipments(selected_shipment());
        }
        fit_columns();
    });
    layout->addWidget(tabs_);
}

QWidget* THistoryFrm::build_trips_tab() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    auto* filters = new QHBoxLayout;
    auto* serial_caption = new QLabel(page);
    serial_caption->setObjectName("SerialCaption");
    serial_ = new QLineEdit(page);
    serial_->setObjectName("Serial");
    // Four characters is a whole serial: refresh sends exactly four to the database and matches
    // fewer within the rows fetched.
    serial_->setMaxLength(4);
    serial_->setClearButtonEnabled(true);
    auto* since_caption = new QLabel(page);
    since_caption->setObjectName("SinceCaption");
    since_ = date_filter_edit(page, "Since");
    auto* until_caption = new QLabel(page);
    until_caption->setObjectName("UntilCaption");
    until_ = date_filter_edit(page, "Until");
    violated_ = new QCheckBox(page);
    violated_->setObjectName("Violated");
    // A push button with a menu keeps room for its arrow beside the text.
    export_ = new QPushButton(page);
    export_->setObjectName("Export");
    export_->setEnabled(false); // until a trip is chosen
    auto* menu = new QMenu(export_);
    menu->addAction(QString(), this, [this] { ExportPdf(false); })->setObjectName("PdfAgain");
    menu->addAction(QString(), this, [this] { ExportPdf(true); })->setObjectName("PdfKept");
    menu->addAction(QStringLiteral("CSV"), this, [this] { ExportCsv(); })->setObjectName("Csv");
    export_->setMenu(menu);
    new_shipment_ = new QPushButton(page);
    new_shipment_->setObjectName("NewShipment");
    new_shipment_->setEnabled(false); // until trips are chosen
    connect(new_shipment_, &QPushButton::clicked, this, [this] { NewShipment(); });
    for (QWidget* w : std::initializer_list<QWidget*>{serial_caption, serial_, since_caption, since_,
                                                      since_->clear_button(), until_caption, until_,
                                                      until_->clear_button(), violated_})
        filters->addWidget(w);
    filters->addStretch(1);
    filters->addWidget(new_shipment_);
    filters->addWidget(export_);
    layout->addLayout(filters);

    trips_ = new TPagedModel<TArchive::TTripRow>(trip_headers(LANG_ENGLISH), trip_cell, this);
    trips_view_ = table_view(page, trips_, "Trips");
    trips_view_->setSortingEnabled(false); // sorted by the database: the header only asks
    // Several trips are chosen to make a shipment of them; Export takes the first chosen.
    trips_view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    trips_view_->horizontalHeader()->setSortIndicatorShown(true);
    trips_view_->horizontalHeader()->setSectionsClickable(true);
    // The initial sort is on the start column, descending, so the newest trips come first.
    trips_view_->horizontalHeader()->setSortIndicator(2, Qt::DescendingOrder);
    layout->addWidget(trips_view_, 1);
    no_trips_ = new QLabel(page);
    no_trips_->setObjectName("NoTrips");
    no_trips_->setAlignment(Qt::AlignCenter);
    no_trips_->hide();
    layout->addWidget(no_trips_);

    // The serial matches as the person types: part of it is enough.
    connect(serial_, &QLineEdit::textEdited, this, [this] { refresh_soon(); });
    connect(serial_, &QLineEdit::editingFinished, this, [this] { Refresh(); });
    for (TDateFilterEdit* edit : {since_, until_})
        connect(edit, &TDateFilterEdit::chosen_changed, this, [this] { Refresh(); });
    connect(violated_, &QCheckBox::toggled, this, [this] { Refresh(); });
    // A click on a heading only moves the indicator. refresh reads it through trip_filter and has
    // the database sort again.
    connect(trips_view_->horizontalHeader(), &QHeaderView::sortIndicatorChanged, this, [this] { Refresh(); });
    connect(trips_view_, &QTableView::doubleClicked, this,
            [this](const QModelIndex& index) { OpenTrip(index.row()); });
    connect(trips_view_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { selection_changed(); });
    // After a reset the selection may be gone, so Export and New shipment are re-enabled or
    // disabled from what is still chosen.
    connect(trips_, &QAbstractItemModel::modelReset, this, [this] { selection_changed(); });
    return page;
}

QWidget* THistoryFrm::build_audit_tab() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    auto* filters = new QHBoxLayout;
    auto* serial_caption = new QLabel(page);
    serial_caption->setObjectName("AuditSerialCaption");
    audit_serial_ = new QLineEdit(page);
    audit_serial_->setObjectName("AuditSerial");
    audit_serial_->setMaxLength(4);
    audit_serial_->setClearButtonEnabled(true);
    auto* since_caption = new QLabel(page);
    since_caption->setObjectName("AuditSinceCaption");
    audit_since_ = date_filter_edit(page, "AuditSince");
    auto* action_caption = new QLabel(page);
    action_caption->setObjectName("ActionCaption");
    // Readings are most of the trail where radio loggers report: left out until asked for.
    action_ = new QComboBox(page);
    action_->setObjectName("Action");
    action_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // The item data carries the filter: "-reading" hides reading actions, an empty value shows
    // everything, and the other items hold one action each for refresh to match exactly.
    action_->addItem(QString(), QStringLiteral("-reading"));
    action_->addItem(QString(), QString());
    for (const QString& action : audit_actions())
        action_->addItem(QString(), action);
    verify_ = new QPushButton(page);
    verify_->setObjectName("Verify");
    verify_progress_ = new QProgressBar(page);
    verify_progress_->setObjectName("VerifyProgress");
    verify_progress_->setRange(0, 100);
    verify_progress_->setValue(0);
    for (QWidget* w :
         std::initializer_list<QWidget*>{serial_caption, audit_serial_, since_caption, audit_since_,
                                         audit_since_->clear_button(), action_caption, action_})
        filters->addWidget(w);
    filters->addStretch(1);
    filters->addWidget(verify_progress_);
    filters->addWidget(verify_);
    layout->addLayout(filters);
    verify_result_ = new QLabel(page);
    verify_result_->setObjectName("VerifyResult");
    verify_result_->setWordWrap(true);
    verify_result_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(verify_result_);

    audit_ = new TPagedModel<TArchive::TAuditRow>(audit_headers(LANG_ENGLISH), audit_cell, this);
    audit_view_ = table_view(page, audit_, "Audit");
    layout->addWidget(audit_view_, 1);

    connect(audit_serial_, &QLineEdit::textEdited, this, [this] { refresh_soon(); });
    connect(audit_serial_, &QLineEdit::editingFinished, this, [this] { Refresh(); });
    connect(audit_since_, &TDateFilterEdit::chosen_changed, this, [this] { Refresh(); });
    connect(action_, &QComboBox::currentIndexChanged, this, [this] { Refresh(); });
    connect(verify_, &QPushButton::clicked, this, [this] { Verify(); });
    return page;
}

QWidget* THistoryFrm::build_shipments_tab() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    auto* filters = new QHBoxLayout;
    auto* caption = new QLabel(page);
    caption->setObjectName("ShipmentFilterCaption");
    shipment_filter_ = new QComboBox(page);
    shipment_filter_->setObjectName("ShipmentFilter");
    shipment_filter_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // refresh_shipments reads this data: 0 lists every shipment, 1 the undecided ones and 2 the
    // decided ones.
    for (int which = 0; which < 3; ++which)
        shipment_filter_->addItem(QString(), which); // all, open, decided
    filters->addWidget(caption);
    filters->addWidget(shipment_filter_);
    filters->addStretch(1);
    layout->addLayout(filters);

    // The list above, the chosen shipment's page below: both stay in sight as the person goes down the list.
    auto* splitter = new QSplitter(Qt::Vertical, page);
    splitter->setObjectName("ShipmentSplitter");
    auto* list = new QWidget(splitter);
    auto* list_layout = new QVBoxLayout(list);
    list_layout->setContentsMargins(0, 0, 0, 0);
    shipments_ = new TPagedModel<TShipmentListRow>(shipment_headers(LANG_ENGLISH), shipment_cell, this);
    shipments_view_ = table_view(list, shipments_, "Shipments");
    list_layout->addWidget(shipments_view_, 1);
    no_shipments_ = new QLabel(list);
    no_shipments_->setObjectName("NoShipments");
    no_shipments_->setAlignment(Qt::AlignCenter);
    no_shipments_->hide();
    list_layout->addWidget(no_shipments_);
    shipment_page_ = new TShipmentPage(splitter);
    splitter->addWidget(list);
    splitter->addWidget(shipment_page_);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 3);
    // The shipment page gets most of the initial height, and the stretch factors keep that share
    // as the window grows.
    splitter->setSizes({160, 520});
    layout->addWidget(splitter, 1);

    connect(shipment_filter_, &QComboBox::currentIndexChanged, this,
            [this] { refresh_shipments(selected_shipment()); });
    connect(shipments_view_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { show_selected_shipment(); });
    connect(shipment_page_, &TShipmentPage::sign_asked, this, [this] { SignShipment(); });
    connect(shipment_page_, &TShipmentPage::certificate_asked, this, [this] { SaveCertificate(); });
    return page;
}

void THistoryFrm::build_texts() {
    // texts_ keeps a Russian and an English text for each property and sets the one for the active
    // language.
    texts_.text(this, "windowTitle", TSharedStringTable::text(IDS_HISTORY, LANG_RUSSIAN),
                TSharedStringTable::text(IDS_HISTORY, LANG_ENGLISH));
    // The days of the date filters are UTC days, as every time in the lists is.
    const struct {
        const char* name;
        const char* russian;
        const char* english;
    } texts[] = {
        {"SerialCaption", "Логгер:", "Logger:"},
        {"SinceCaption", "С (UTC):", "From (UTC):"},
        {"UntilCaption", "По (UTC):", "To (UTC):"},
        {"Violated", "Только нарушения", "Violated only"},
        {"Export", "Экспорт", "Export"},
        {"AuditSerialCaption", "Логгер:", "Logger:"},
        {"AuditSinceCaption", "С (UTC):", "From (UTC):"},
        {"ActionCaption", "Действие:", "Action:"},
        {"Verify", "Проверить архив", "Verify archive"},
        {"Refresh", "Обновить", "Refresh"},
        {"PdfAgain", "PDF, составленный заново", "PDF, made again"},
        {"PdfKept", "PDF, как был выдан", "PDF, as handed out"},
        {"NewShipment", "Новая отправка из выбранных перевозок…", "New shipment from the chosen trips…"},
        {"ShipmentFilterCaption", "Показать:", "Show:"}};
    for (const auto& t : texts) {
        // Widgets are looked up by the object names set when the tabs were built, so a renamed
        // widget loses its text here.
        QObject* target = findChild<QObject*>(QLatin1String(t.name));
        texts_.text(target, "text", QString::fromUtf8(t.russian), QString::fromUtf8(t.english));
    }
    for (TDateFilterEdit* edit : {since_, until_, audit_since_})
        texts_.text(edit->clear_button(), "toolTip", QStringLiteral("Без даты"), QStringLiteral("No date"));
    // Runs on language change for what a single property cannot carry: tab titles, model headings,
    // combo items, calendars and the verification message.
    texts_.custom(this, [this](int language) {
        const bool en = language == LANG_ENGLISH;
        tabs_->setTabText(0, en ? QStringLiteral("Trips") : QStringLiteral("Перевозки"));
        tabs_->setTabText(1, en ? QStringLiteral("Audit trail") : QStringLiteral("Журнал изменений"));
        tabs_->setTabText(2, en ? QStringLiteral("Shipments") : QStringLiteral("Отправки"));
        shipments_->set_headers(shipment_headers(language));
        shipment_filter_->setItemText(0, en ? QStringLiteral("All") : QStringLiteral("Все"));
        shipment_filter_->setItemText(1, en ? QStringLiteral("Open") : QStringLiteral("Открытые"));
        shipment_filter_->setItemText(2, en ? QStringLiteral("Decided") : QStringLiteral("Решённые"));
        no_shipments_->setText(en ? QStringLiteral("No shipment is listed.")
                                  : QStringLiteral("Отправок нет."));
        shipment_page_->retranslate();
        shipments_view_->viewport()->update();
        trips_->set_headers(trip_headers(language));
        audit_->set_headers(audit_headers(language));
        action_->setItemText(0, en ? QStringLiteral("All but readings")
                                   : QStringLiteral("Всё, кроме считываний"));
        action_->setItemText(1, en ? QStringLiteral("All") : QStringLiteral("Все"));
        for (int i = 2; i < action_->count(); ++i)
            action_->setItemText(i, audit_action_text(action_->itemData(i).toString(), language));
        no_trips_->setText(ids(IDS_NO_TRIPS_MATCH));
        // The calendars name their months and days in the window's language, not the machine's.
        for (TDateFilterEdit* edit : {since_, until_, audit_since_})
            edit->calendarWidget()->setLocale(QLocale(en ? QLocale::English : QLocale::Russian));
        show_verification();
        // The verdicts, durations, actions, fields and values are composed in the language as they are drawn.
        trips_view_->viewport()->update();
        audit_view_->viewport()->update();
        fit_columns();
    });
}

// Returns midnight UTC of the chosen day plus days_after, as Unix seconds, or nothing without a
// date. With days_after 1 the bound is the next midnight, so a "to" date includes its whole day.
std::optional<int64_t> THistoryFrm::date_filter(const TDateFilterEdit* edit, int days_after) const {
    const std::optional<QDate> date = edit->chosen();
    if (!date)
        return std::nullopt;
    return QDateTime(date->addDays(days_after), QTime(0, 0), QTimeZone::utc()).toSecsSinceEpoch();
}

TArchive::TTripFilter THistoryFrm::trip_filter() const {
    TArchive::TTripFilter filter;
    filter.since = date_filter(since_, 0);
    filter.until = date_filter(until_, 1); // the whole day the person chose
    filter.violated_only = violated_->isChecked();
    const QHeaderView* header = trips_view_->horizontalHeader();
    // The sorted section is clamped into kTripColumns, so an out-of-range indicator section still
    // maps to a column.
    const int column = std::clamp(header->sortIndicatorSection(), 0, int(std::size(kTripColumns)) - 1);
    filter.order = kTripColumns[column];
    filter.ascending = header->sortIndicatorOrder() == Qt::AscendingOrder;
    return filter;
}

bool THistoryFrm::Refresh() {
    return refresh(false);
}

void THistoryFrm::refresh_soon() {
    // Each keystroke restarts the single-shot timer, so the refresh fires 250 ms after the last
    // key.
    typing_->start();
}

// With quiet set, as from the watch timer or after a dialog, errors are not shown to the person.
// It returns false when the archive cannot be opened or any list fails to load. Stopping typing_
// first keeps a pending keystroke timer from refreshing a second time.
bool THistoryFrm::refresh(bool quiet) {
    typing_->stop();
    QString error;
    if (!archive_.is_open() && !archive_.open(&error)) {
        if (!quiet)
            user_prompts().show_error(this, error);
        return false;
    }
    // What the window shows from here on is the archive as of this head.
    if (const auto head = archive_.head(&error))
        shown_head_ = *head;
    // The chosen trip's id is taken before the new fetch resets the model, so it can be chosen
    // again afterwards.
    const int64_t selected = selected_row() >= 0 ? trips_->row(selected_row()).id : 0;

    // A whole serial is looked up by the database; part of one ("42") is matched in the rows it hands.
    const QString serial = serial_->text().trimmed();
    const TArchive::TTripFilter filter = trip_filter();
    TPagedModel<TArchive::TTripRow>::TFetch trips = [this, filter, serial](int offset, int limit,
                                                                           QString* failed) {
        TArchive::TTripFilter page = filter;
        page.serial = serial.size() == 4 ? serial : QString();
        page.offset = offset;
        page.limit = limit;
        return archive_.trips(page, failed);
    };
    if (!serial.isEmpty() && serial.size() < 4)
        trips = sifted_fetch<TArchive::TTripRow>(std::move(trips), [serial](const TArchive::TTripRow& row) {
            return row.serial.contains(serial, Qt::CaseInsensitive);
        });
    trips_->set_fetch(std::move(trips));

    const QString audit_serial = audit_serial_->text().trimmed();
    TArchive::TAuditFilter audit;
    audit.serial = audit_serial.size() == 4 ? audit_serial : QString();
    audit.since = date_filter(audit_since_, 0);
    TPagedModel<TArchive::TAuditRow>::TFetch entries = [this, audit](int offset, int limit, QString* failed) {
        TArchive::TAuditFilter page = audit;
        page.offset = offset;
        page.limit = limit;
        return archive_.audit(page, failed);
    };
    const QString action = action_->currentData().toString();
    const bool part_of_serial = !audit_serial.isEmpty() && audit_serial.size() < 4;
    // Action filtering always happens on the fetched rows; the database query filters only by a
    // whole serial and the since date.
    if (part_of_serial || !action.isEmpty())
        entries = sifted_fetch<TArchive::TAuditRow>(
            std::move(entries), [audit_serial, part_of_serial, action](const TArchive::TAuditRow& row) {
                if (part_of_serial && !row.serial.contains(audit_serial, Qt::CaseInsensitive))
                    return false;
                if (action == QLatin1String("-reading"))
                    return !is_reading_action(row.action);
                return action.isEmpty() || row.action == action;
            });
    audit_->set_fetch(std::move(entries));
    // The shipments' exposure is read from every kept reading: a change seen in the background waits until
    // their tab is looked at.
    shipments_stale_ = quiet && tabs_->currentIndex() != 2;
    // A refresh the person asked for, or any refresh with the shipments tab in front, reloads the
    // shipments at once and keeps the chosen one.
    if (!shipments_stale_)
        refresh_shipments(selected_shipment());

    // The trip chosen before stays chosen; otherwise the first, so that Export always has one.
    int row = 0;
    for (int i = 0; selected != 0 && i < trips_->rowCount(); ++i)
        if (trips_->row(i).id == selected)
            row = i;
    // The first row is chosen whenever there are rows, so Export has a trip right after a refresh.
    if (trips_->rowCount() > 0)
        trips_view_->selectRow(row);
    no_trips_->setVisible(trips_->rowCount() == 0);
    fit_columns();
    // Only the first failing list's error is reported; the lists still show whatever they loaded.
    for (const QString& failed : {trips_->error(), audit_->error(), shipments_->error()})
        if (!failed.isEmpty()) {
            if (!quiet)
                user_prompts().show_error(this, failed);
            return false;
        }
    return true;
}

// Runs from the timer and from window activation: every failure is silent, and an unchanged head
// costs only the head query.
void THistoryFrm::RefreshIfChanged() {
    QString error;
    if (!archive_.is_open() && !archive_.open(&error))
        return;
    const std::optional<QString> head = archive_.head(&error);
    if (head && *head != shown_head_)
        refresh(true);
}

void THistoryFrm::fit_columns() {
    // Measuring every row fetched later would slow the scroll: the rows at hand and the headings decide. A
    // long value (a hash, a text) is cut short on the screen; its tooltip shows it whole.
    fit_view_columns(trips_view_, int(std::size(kTripColumns)) - 1);
    // The audit trail stretches its new-value column and the shipments list its signers column;
    // the trips list stretches its last one.
    fit_view_columns(audit_view_, kNew);
    fit_view_columns(shipments_view_, kSigners);
}

void THistoryFrm::changeEvent(QEvent* event) {
    // Coming back to the window shows what was read or changed meanwhile.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        RefreshIfChanged();
    QWidget::changeEvent(event);
}

void THistoryFrm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    watch_->start();
}

bool THistoryFrm::eventFilter(QObject* watched, QEvent* event) {
    // A view's room is known only once its own viewport has its size, which comes after the window's.
    if (event->type() == QEvent::Resize) {
        // Only the three views' viewports are watched, so other resizes pass straight through.
        if (watched == trips_view_->viewport())
            fit_view_columns(trips_view_, int(std::size(kTripColumns)) - 1);
        else if (watched == audit_view_->viewport())
            fit_view_columns(audit_view_, kNew);
        else if (watched == shipments_view_->viewport())
            fit_view_columns(shipments_view_, kSigners);
    }
    return QWidget::eventFilter(watched, event);
}

void THistoryFrm::hideEvent(QHideEvent* event) {
    watch_->stop();
    QWidget::hideEvent(event);
}

void THistoryFrm::selection_changed() {
    export_->setEnabled(selected_row() >= 0);
    new_shipment_->setEnabled(selected_row() >= 0);
}

int THistoryFrm::selected_row() const {
    const QModelIndexList rows = trips_view_->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.front().row();
}

// An out-of-range row gives nullptr with no message. A missing original or a device that cannot be
// rebuilt shows the error. number receives the trip's place in the rebuilt device.
std::unique_ptr<TDevice> THistoryFrm::device_of_row(int row, int* number) {
    if (row < 0 || row >= trips_->rowCount())
        return nullptr;
    const TArchive::TTripRow& trip = trips_->row(row);
    QString error;
    const auto original = archive_.original_of(trip.id, &error);
    std::unique_ptr<TDevice> device =
        original ? kept_device(*original, trip, default_password_, number, &error) : nullptr;
    if (!device)
        user_prompts().show_error(this, error);
    return device;
}

// The device is kept in devices_ for as long as the window lives, because the browsing window
// shows it. trip_windows_ lets the destructor close these windows first.
TTripsFrm* THistoryFrm::OpenTrip(int row) {
    int number = 0;
    std::unique_ptr<TDevice> device = device_of_row(row, &number);
    if (!device)
        return nullptr;
    TTripsFrm* window = TTripsFrm::OpenForBrowsing(*device, this);
    window->select_number(number);
    devices_.push_back(std::move(device));
    trip_windows_.emplace_back(window);
    return window;
}

bool THistoryFrm::ExportPdf(bool as_handed_out) {
    const int row = selected_row();
    if (row < 0)
        return false;
    QString error;
    QByteArray pdf;
    QString name;
    if (as_handed_out) {
        // An empty report list is replaced by a message of its own. A failing query keeps the
        // error reports_of gave.
        const auto reports = archive_.reports_of(trips_->row(row).id, &error);
        if (reports && reports->empty())
            error = language_dispatcher().active_language() == LANG_ENGLISH
                        ? QStringLiteral("No report of this trip was handed out.")
                        : QStringLiteral("Отчёт об этой перевозке не выдавался.");
        const auto kept =
            reports && !reports->empty() ? archive_.pdf(first_handed_out(*reports).id, &error) : std::nullopt;
        if (!kept) {
            user_prompts().show_error(this, error);
            return false;
        }
        pdf = *kept;
        // The saved file is named by the number of the first report handed out, the same one whose
        // PDF was read.
        name = first_handed_out(*reports).number;
    } else {
        int number = 0;
        const std::unique_ptr<TDevice> device = device_of_row(row, &number);
        if (!device)
            return false;
        // An empty result means the report could not be built, and error holds the reason.
        const std::vector<uint8_t> made = build_trip_report(*device, number, REPORT_FULL, &error);
        if (made.empty()) {
            user_prompts().show_error(this, error);
            return false;
        }
        pdf = QByteArray(reinterpret_cast<const char*>(made.data()), qsizetype(made.size()));
        name = report_number(*device, number);
    }
    return save_report_pdf(
        this, name, std::span(reinterpret_cast<const uint8_t*>(pdf.constData()), std::size_t(pdf.size())));
}

bool THistoryFrm::ExportCsv() {
    int number = 0;
    const std::unique_ptr<TDevice> device = device_of_row(selected_row(), &number);
    if (!device)
        return false;
    // The device's UTC offset is passed so the CSV's times can follow the logger's own zone.
    return save_trip_csv(this, *device, number, device->utc_offset.count());
}

void THistoryFrm::Verify() {
    // A second click while verifying is ignored. A thread that has finished is joined before a new
    // one replaces it, since assigning to a joinable std::thread terminates the program.
    if (verifying())
        return;
    if (verifier_.joinable())
        verifier_.join();
    verified_ = false;
    verify_->setEnabled(false);
    verify_progress_->setValue(0);
    verify_result_->clear();
    // A connection of the thread's own: Qt SQL connections belong to the thread that opened them.
    verifier_ = std::thread([this, location = location_] {
        TArchive archive(location);
        TArchive::TVerification result;
        QString error;
        if (archive.open(&error)) {
            int shown = -1;
            // Progress is posted only when the whole percent changes, so however many entries
            // there are, at most 101 updates reach the window. A total of zero shows 100%.
            result = archive.verify([this, &shown](int64_t done, int64_t total) {
                const int percent = total > 0 ? int(done * 100 / total) : 100;
                if (percent == shown)
                    return;
                shown = percent;
                QMetaObject::invokeMethod(
                    this, [this, percent] { verify_progress_->setValue(percent); }, Qt::QueuedConnection);
            });
        } else {
            result.problem = error;
        }
        // The result is copied into the queued call, so verified runs on the window's thread after
        // the worker's archive is done with.
        QMetaObject::invokeMethod(
            this, [this, result] { verified(result); }, Qt::QueuedConnection);
    });
}

// Runs on the window's thread from the queued call. The result is kept so show_verification can
// redraw it in another language.
void THistoryFrm::verified(const TArchive::TVerification& result) {
    verified_ = true;
    verify_->setEnabled(true);
    verification_ = result;
    show_verification();
    // What was verified is what the lists show.
    refresh(true);
}

void THistoryFrm::show_verification() {
    // Nothing is shown until a verification has finished.
    if (!verification_)
        return;
    const TArchive::TVerification& result = *verification_;
    const bool en = language_dispatcher().active_language() == LANG_ENGLISH;
    if (result.intact) {
        verify_progress_->setValue(100);
        verify_result_->setStyleSheet(QStringLiteral("color: rgb(0, 128, 0);"));
        verify_result_->setText((en ? QStringLiteral("The archive is intact: %1 entries; head %2")
                                    : QStringLiteral("Архив цел: записей %1; последний хеш %2"))
                                    .arg(result.entries)
                                    .arg(result.head));
    } else {
        verify_result_->setStyleSheet(QStringLiteral("color: rgb(192, 0, 0);"));
        verify_result_->setText(
            (en ? QStringLiteral("The archive does not hold: %1") : QStringLiteral("Архив нарушен: %1"))
                .arg(result.problem));
    }
}

void THistoryFrm::set_signing(TSignatureRules rules, int release_needs) {
    signature_rules_ = std::move(rules);
    release_needs_ = release_needs;
}

// Shipment statuses are read once per call and filtered here. Exposures are computed only as pages
// are fetched and cached in exposures_ by identifier together with their evidence digest. A
// shipment whose digest is unchanged reuses its exposure, and a changed digest computes it again.
// A failed status query makes every page fetch report the same error.
void THistoryFrm::refresh_shipments(const QString& keep_selected) {
    QString error;
    const int which = shipment_filter_->currentData().toInt();
    auto listed = std::make_shared<std::vector<TShipmentStatus>>();
    const auto statuses = TSignatures(archive_).statuses(release_needs_, &error);
    if (statuses)
        for (const TShipmentStatus& s : *statuses)
            if (which == 0 || s.decided == (which == 2))
                listed->push_back(s);
    // The exposure is computed from the kept readings page by page, as the list is scrolled.
    shipments_->set_fetch(
        [this, listed, ok = statuses.has_value(),
         error](int offset, int limit, QString* failed) -> std::optional<std::vector<TShipmentListRow>> {
            if (!ok) {
                *failed = error;
                return std::nullopt;
            }
            std::vector<TShipmentListRow> rows;
            for (int i = offset; i < std::min(offset + limit, int(listed->size())); ++i) {
                TShipmentListRow row;
                row.status = (*listed)[std::size_t(i)];
                row.release_needs = release_needs_;
                const QString& identifier = row.status.shipment.identifier;
                const auto known = exposures_.find(identifier);
                if (known != exposures_.end() && known->second.first == row.status.evidence_sha256) {
                    row.exposure = known->second.second;
                } else if (const auto evidence = shipment_evidence(archive_, identifier, &row.problem)) {
                    row.exposure = evidence->exposure;
                    exposures_[identifier] = {evidence->sha256, evidence->exposure};
                }
                rows.push_back(std::move(row));
            }
            return rows;
        });
    int row = 0;
    // The shipment chosen before is found by identifier; if it has gone, the first row is chosen.
    for (int i = 0; !keep_selected.isEmpty() && i < shipments_->rowCount(); ++i)
        if (shipments_->row(i).status.shipment.identifier == keep_selected)
            row = i;
    {
        // One page shown once: selecting the row shows it, a reset in between must not show it twice.
        const QSignalBlocker quiet(shipments_view_->selectionModel());
        shipments_view_->clearSelection();
        if (shipments_->rowCount() > 0)
            shipments_view_->selectRow(row);
    }
    no_shipments_->setVisible(shipments_->rowCount() == 0);
    show_selected_shipment();
}

// Returns an empty string when nothing is chosen, which refresh_shipments then treats as nothing
// to keep.
QString THistoryFrm::selected_shipment() const {
    const QModelIndexList rows = shipments_view_->selectionModel()->selectedRows();
    return rows.isEmpty() ? QString() : shipments_->row(rows.front().row()).status.shipment.identifier;
}

// Only rows already in the model are searched, so a shipment further down an unloaded page is not
// found.
bool THistoryFrm::SelectShipment(const QString& identifier) {
    for (int i = 0; i < shipments_->rowCount(); ++i)
        if (shipments_->row(i).status.shipment.identifier == identifier) {
            shipments_view_->selectRow(i);
            return true;
        }
    return false;
}

// With nothing chosen, the page is emptied with no message. If gathering the chosen shipment's
// evidence fails, the page shows the error instead.
void THistoryFrm::show_selected_shipment() {
    const QModelIndexList rows = shipments_view_->selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        shipment_page_->show_nothing(QString());
        return;
    }
    const TShipmentStatus& status = shipments_->row(rows.front().row()).status;
    // The page shown already is the shipment as it is now when its digest is the same.
    const std::optional<TShipmentEvidence>& shown = shipment_page_->evidence();
    if (shown && shown->shipment.identifier == status.shipment.identifier &&
        shown->sha256 == status.evidence_sha256) {
        // Only the status, for example new signatures, is updated; the evidence and its exposure
        // are not gathered again.
        shipment_page_->show_status(status, release_needs_);
        return;
    }
    QString error;
    const auto evidence = shipment_evidence(archive_, status.shipment.identifier, &error);
    if (!evidence) {
        shipment_page_->show_nothing(error);
        return;
    }
    shipment_page_->show_shipment(*evidence, status, release_needs_);
}

TNewShipmentDlg* THistoryFrm::NewShipment() {
    std::vector<int64_t> trips;
    QStringList names;
    // The chosen rows are put into list order, so the trips go to the shipment in the order shown
    // and not in the order they were clicked.
    QModelIndexList chosen = trips_view_->selectionModel()->selectedRows();
    std::sort(chosen.begin(), chosen.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    for (const QModelIndex& index : chosen) {
        const TArchive::TTripRow& trip = trips_->row(index.row());
        trips.push_back(trip.id);
        names << QStringLiteral("%1 #%2").arg(trip.serial).arg(trip.number);
    }
    if (trips.empty())
        return nullptr;
    QString error;
    QStringList products;
    // The dialog offers the names of the products the archive keeps. If they cannot be read, no
    // dialog opens.
    if (const auto kept = TShipments(archive_).products(&error)) {
        for (const TKeptProduct& p : *kept)
            products << p.product.name;
    } else {
        user_prompts().show_error(this, error);
        return nullptr;
    }
    auto* dialog = new TNewShipmentDlg(
        names, products,
        [this, trips](const QString& identifier, const QString& product, QString* why) {
            return make_shipment(trips, identifier, product, why);
        },
        this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    return dialog;
}

// Fails without changes when a chosen trip is already in a shipment. If adding the trips fails
// after the shipment is made, the new shipment stays, the message says so, and the lists are
// reloaded to show it. On success the shipments tab comes to the front with the new shipment
// chosen.
bool THistoryFrm::make_shipment(const std::vector<int64_t>& trips, const QString& identifier,
                                const QString& product, QString* why) {
    const bool en = language_dispatcher().active_language() == LANG_ENGLISH;
    TShipments shipments(archive_);
    // A trip already in a shipment is named before anything is made, so that a refusal leaves no empty
    // shipment behind; the archive decides again under its lock.
    const auto kept = shipments.shipments(why);
    if (!kept)
        return false;
    for (const TShipments::TShipmentRow& other : *kept)
        for (const int64_t trip : trips)
            if (std::find(other.trips.begin(), other.trips.end(), trip) != other.trips.end()) {
                // The trip is named by its serial and number when its row is loaded in the trips
                // list, otherwise by its archive id.
                QString name = QString::number(trip);
                for (int i = 0; i < trips_->rowCount(); ++i)
                    if (trips_->row(i).id == trip)
                        name = QStringLiteral("%1 #%2").arg(trips_->row(i).serial).arg(trips_->row(i).number);
                *why =
                    (en ? QStringLiteral("trip %1 is in shipment %2 already; remove it from there first")
                        : QStringLiteral("перевозка %1 уже входит в отправку %2; сначала уберите её оттуда"))
                        .arg(name, other.identifier);
                return false;
            }
    if (!shipments.new_shipment(identifier, product, why))
        return false;
    if (!shipments.add_trips(identifier, trips, why)) {
        *why = (en ? QStringLiteral("shipment %1 is made, but its trips are not added: %2")
                   : QStringLiteral("отправка %1 создана, но перевозки в неё не добавлены: %2"))
                   .arg(identifier, *why);
        refresh(true);
        return false;
    }
    refresh(true);
    // Switching to tab 2 clears any stale flag through currentChanged before the new shipment is
    // chosen.
    tabs_->setCurrentIndex(2);
    SelectShipment(identifier);
    return true;
}

// Only the chosen shipment can be signed. Its evidence is gathered fresh for the dialog, and
// nothing opens when that fails.
TSignShipmentDlg* THistoryFrm::SignShipment() {
    const QString identifier = selected_shipment();
    if (identifier.isEmpty())
        return nullptr;
    // What the dialog shows is the shipment as the archive keeps it now.
    QString error;
    auto evidence = shipment_evidence(archive_, identifier, &error);
    if (!evidence) {
        user_prompts().show_error(this, error);
        return nullptr;
    }
    auto* dialog =
        new TSignShipmentDlg(archive_, std::move(*evidence), signature_rules_, release_needs_, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    connect(dialog, &QDialog::accepted, this, [this, identifier] {
        // With the shipments tab in front this refresh already reloads them; behind another tab it
        // only marks them stale, which the next lines undo.
        refresh(true);
        // What the person just signed shows at once, whichever tab is in front.
        if (shipments_stale_) {
            shipments_stale_ = false;
            refresh_shipments(identifier);
        }
        SelectShipment(identifier);
    });
    dialog->open();
    return dialog;
}

// Builds the certificate from the archive as it stands and saves it under the shipment's
// identifier with "-certificate" added. A failure to gather the certificate or to build its PDF
// shows the error.
bool THistoryFrm::SaveCertificate() {
    const QString identifier = selected_shipment();
    if (identifier.isEmpty())
        return false;
    QString error;
    const auto certificate = shipment_certificate(archive_, identifier, release_needs_, &error);
    const std::vector<uint8_t> pdf =
        certificate ? build_release_certificate(*certificate, &error) : std::vector<uint8_t>();
    if (pdf.empty()) {
        user_prompts().show_error(this, error);
        return false;
    }
    return save_report_pdf(this, identifier + QStringLiteral("-certificate"), pdf);
}

} // namespace qm
