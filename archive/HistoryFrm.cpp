#include "archive/HistoryFrm.h"

#include "app/UserPrompts.h"
#include "device/Device.h"
#include "report/PdfReport.h"
#include "report/ReportBuilder.h"
#include "text/StringTable.h"
#include "text/WindowPlacement.h"
#include "trips/DeviceTrips.h"
#include "trips/TripTexts.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTimeZone>
#include <QVBoxLayout>

namespace qm {
namespace {

using TOrder = TArchive::TTripFilter::TOrder;

// The trips table's columns, in the order the filter can sort by them.
const TOrder kTripColumns[] = {TOrder::Serial,   TOrder::Number,  TOrder::Start, TOrder::End,
                               TOrder::Duration, TOrder::Verdict, TOrder::TMin,  TOrder::TMax,
                               TOrder::ReadBy,   TOrder::ReadAt,  TOrder::Host};

QString utc_text(int64_t time) {
    return QDateTime::fromSecsSinceEpoch(time, QTimeZone::utc()).toString(QStringLiteral("dd.MM.yyyy hh:mm"));
}

QString duration_text(int64_t seconds) {
    const int64_t minutes = std::max<int64_t>(0, seconds) / 60;
    return QStringLiteral("%1:%2").arg(minutes / 60).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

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
        return duration_text(t.end - t.start);
    case 5:
        return ids(t.violated ? IDS_4 : IDS_1);
    case 6:
        return QString::number(t.t_min, 'f', 1);
    case 7:
        return QString::number(t.t_max, 'f', 1);
    case 8:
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

QVariant audit_cell(const TArchive::TAuditRow& e, int column, int role) {
    if (role == Qt::ForegroundRole && column == 9 && !e.accepted)
        return QColor(192, 0, 0);
    if (role == Qt::ToolTipRole && column >= 5 && column <= 8)
        role = Qt::DisplayRole;
    if (role != Qt::DisplayRole)
        return {};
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
        return e.action;
    case 5:
        return e.field;
    case 6:
        return e.old_value;
    case 7:
        return e.new_value;
    case 8:
        return e.reason;
    case 9:
        return e.accepted ? QStringLiteral("✓") : QStringLiteral("✗");
    default:
        return {};
    }
}

QStringList trip_headers(int language) {
    return language == LANG_ENGLISH
               ? QStringList{"Logger",  "Trip",    "Start (UTC)", "End (UTC)",     "Duration", "Verdict",
                             "Min, °C", "Max, °C", "Read by",     "Read at (UTC)", "Computer"}
               : QStringList{"Логгер",       "Перевозка",     "Начало (UTC)", "Конец (UTC)",
                             "Длительность", "Вердикт",       "Мин, °C",      "Макс, °C",
                             "Считал",       "Считано (UTC)", "Компьютер"};
}

QStringList audit_headers(int language) {
    return language == LANG_ENGLISH
               ? QStringList{"When (UTC)", "Logger",    "Who",       "Computer", "Action",
                             "Field",      "Old value", "New value", "Reason",   "Taken"}
               : QStringList{"Когда (UTC)", "Логгер", "Кто",   "Компьютер", "Действие",
                             "Поле",        "Было",   "Стало", "Причина",   "Принято"};
}

QDateEdit* date_filter_edit(QWidget* parent, const char* name) {
    auto* edit = new QDateEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    edit->setCalendarPopup(true);
    // The lowest date stands for "any": the filter is off until a date is chosen.
    edit->setMinimumDate(QDate(2000, 1, 1));
    edit->setDate(edit->minimumDate());
    edit->setSpecialValueText(QStringLiteral("—"));
    return edit;
}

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

THistoryFrm::THistoryFrm(TArchiveLocation location, QByteArray default_password, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , location_(std::move(location))
    , default_password_(std::move(default_password))
    , archive_(location_) {
    setObjectName("HistoryFrm");
    build();
    build_texts();
    texts_.attach();
    resize(1100, 640);
}

THistoryFrm::~THistoryFrm() {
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
    serial_->setMaxLength(4);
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
    auto* menu = new QMenu(export_);
    menu->addAction(QString(), this, [this] { ExportPdf(false); })->setObjectName("PdfAgain");
    menu->addAction(QString(), this, [this] { ExportPdf(true); })->setObjectName("PdfKept");
    menu->addAction(QStringLiteral("CSV"), this, [this] { ExportCsv(); })->setObjectName("Csv");
    export_->setMenu(menu);
    for (QWidget* w : std::initializer_list<QWidget*>{serial_caption, serial_, since_caption, since_,
                                                      until_caption, until_, violated_})
        filters->addWidget(w);
    filters->addStretch(1);
    filters->addWidget(export_);
    layout->addLayout(filters);

    trips_ = new TPagedModel<TArchive::TTripRow>(trip_headers(LANG_ENGLISH), trip_cell, this);
    trips_view_ = table_view(page, trips_, "Trips");
    trips_view_->setSortingEnabled(false); // sorted by the database: the header only asks
    trips_view_->horizontalHeader()->setSortIndicatorShown(true);
    trips_view_->horizontalHeader()->setSectionsClickable(true);
    trips_view_->horizontalHeader()->setSortIndicator(2, Qt::DescendingOrder);
    layout->addWidget(trips_view_, 1);

    connect(serial_, &QLineEdit::editingFinished, this, [this] { Refresh(); });
    connect(since_, &QDateEdit::dateChanged, this, [this] { Refresh(); });
    connect(until_, &QDateEdit::dateChanged, this, [this] { Refresh(); });
    connect(violated_, &QCheckBox::toggled, this, [this] { Refresh(); });
    connect(trips_view_->horizontalHeader(), &QHeaderView::sortIndicatorChanged, this, [this] { Refresh(); });
    connect(trips_view_, &QTableView::doubleClicked, this,
            [this](const QModelIndex& index) { OpenTrip(index.row()); });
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
    auto* since_caption = new QLabel(page);
    since_caption->setObjectName("AuditSinceCaption");
    audit_since_ = date_filter_edit(page, "AuditSince");
    verify_ = new QPushButton(page);
    verify_->setObjectName("Verify");
    verify_progress_ = new QProgressBar(page);
    verify_progress_->setObjectName("VerifyProgress");
    verify_progress_->setRange(0, 100);
    verify_progress_->setValue(0);
    for (QWidget* w :
         std::initializer_list<QWidget*>{serial_caption, audit_serial_, since_caption, audit_since_})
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

    connect(audit_serial_, &QLineEdit::editingFinished, this, [this] { Refresh(); });
    connect(audit_since_, &QDateEdit::dateChanged, this, [this] { Refresh(); });
    connect(verify_, &QPushButton::clicked, this, [this] { Verify(); });
    return page;
}

void THistoryFrm::build_texts() {
    texts_.text(this, "windowTitle", TSharedStringTable::text(IDS_HISTORY, LANG_RUSSIAN),
                TSharedStringTable::text(IDS_HISTORY, LANG_ENGLISH));
    const struct {
        const char* name;
        const char* russian;
        const char* english;
    } texts[] = {{"SerialCaption", "Логгер:", "Logger:"},
                 {"SinceCaption", "С:", "From:"},
                 {"UntilCaption", "По:", "To:"},
                 {"Violated", "Только нарушения", "Violated only"},
                 {"Export", "Экспорт", "Export"},
                 {"AuditSerialCaption", "Логгер:", "Logger:"},
                 {"AuditSinceCaption", "С:", "From:"},
                 {"Verify", "Проверить архив", "Verify archive"},
                 {"PdfAgain", "PDF, составленный заново", "PDF, made again"},
                 {"PdfKept", "PDF, как был выдан", "PDF, as handed out"}};
    for (const auto& t : texts) {
        QObject* target = findChild<QObject*>(QLatin1String(t.name));
        texts_.text(target, "text", QString::fromUtf8(t.russian), QString::fromUtf8(t.english));
    }
    texts_.custom(this, [this](int language) {
        const bool en = language == LANG_ENGLISH;
        tabs_->setTabText(0, en ? QStringLiteral("Trips") : QStringLiteral("Перевозки"));
        tabs_->setTabText(1, en ? QStringLiteral("Audit trail") : QStringLiteral("Журнал изменений"));
        trips_->set_headers(trip_headers(language));
        audit_->set_headers(audit_headers(language));
        trips_view_->viewport()->update(); // the verdict column's words
    });
}

std::optional<int64_t> THistoryFrm::date_filter(const QDateEdit* edit, int days_after) const {
    if (edit->date() == edit->minimumDate())
        return std::nullopt;
    return QDateTime(edit->date().addDays(days_after), QTime(0, 0), QTimeZone::utc()).toSecsSinceEpoch();
}

TArchive::TTripFilter THistoryFrm::trip_filter() const {
    TArchive::TTripFilter filter;
    filter.serial = serial_->text().trimmed();
    filter.since = date_filter(since_, 0);
    filter.until = date_filter(until_, 1); // the whole day the person chose
    filter.violated_only = violated_->isChecked();
    const QHeaderView* header = trips_view_->horizontalHeader();
    const int column = std::clamp(header->sortIndicatorSection(), 0, int(std::size(kTripColumns)) - 1);
    filter.order = kTripColumns[column];
    filter.ascending = header->sortIndicatorOrder() == Qt::AscendingOrder;
    return filter;
}

bool THistoryFrm::Refresh() {
    QString error;
    if (!archive_.is_open() && !archive_.open(&error)) {
        user_prompts().show_error(this, error);
        return false;
    }
    const TArchive::TTripFilter filter = trip_filter();
    trips_->set_fetch([this, filter](int offset, int limit, QString* failed) {
        TArchive::TTripFilter page = filter;
        page.offset = offset;
        page.limit = limit;
        return archive_.trips(page, failed);
    });
    TArchive::TAuditFilter audit;
    audit.serial = audit_serial_->text().trimmed();
    audit.since = date_filter(audit_since_, 0);
    audit_->set_fetch([this, audit](int offset, int limit, QString* failed) {
        TArchive::TAuditFilter page = audit;
        page.offset = offset;
        page.limit = limit;
        return archive_.audit(page, failed);
    });
    // Columns as wide as the first page needs, once: measuring every row fetched later would slow the scroll.
    // A long value (a hash, a text) is cut short on the screen; its tooltip and a wider column show it whole.
    for (QTableView* view : {trips_view_, audit_view_}) {
        view->resizeColumnsToContents();
        for (int c = 0; c < view->model()->columnCount(); ++c)
            view->setColumnWidth(c, std::min(view->columnWidth(c), 240));
    }
    for (const QString& failed : {trips_->error(), audit_->error()})
        if (!failed.isEmpty()) {
            user_prompts().show_error(this, failed);
            return false;
        }
    return true;
}

int THistoryFrm::selected_row() const {
    const QModelIndexList rows = trips_view_->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.front().row();
}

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
        name = first_handed_out(*reports).number;
    } else {
        int number = 0;
        const std::unique_ptr<TDevice> device = device_of_row(row, &number);
        if (!device)
            return false;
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
    return save_trip_csv(this, *device, number, device->utc_offset.count());
}

void THistoryFrm::Verify() {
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
        QMetaObject::invokeMethod(
            this, [this, result] { verified(result); }, Qt::QueuedConnection);
    });
}

void THistoryFrm::verified(const TArchive::TVerification& result) {
    verified_ = true;
    verify_->setEnabled(true);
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

} // namespace qm
