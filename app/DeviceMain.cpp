/*
 * Builds and drives the logger's panel: state readouts, login to a mode, start time, password
 * change, thermo-monitor reset, time zone and the accompanying-text memo, with windows for
 * parameters, trips and radio. Everything works on the shared TDeviceUSB. Refresh and
 * UpdateButtons copy its state into labels, gauges and enabled states. Each action calls the
 * device, rereads info where it checks the result, and files an audit record with the reason
 * field. The window also serves report flows off screen; Present and Dismiss move it onto the
 * screen and back for the person, and closeEvent then only hides it.
 */
#include "app/DeviceMain.h"

#include "app/UserPrompts.h"
#include "archive/Archivist.h"
#include "device/Clock.h"
#include "device/Commands.h"
#include "report/PdfReport.h"
#include "settings/AtomicFile.h"
#include "text/Cp1251.h"
#include "text/FileNames.h"
#include "text/StringTable.h"
#include "text/WindowPlacement.h"
#include "trips/DeviceTrips.h"

#include <QCloseEvent>
#include <QDateEdit>
#include <QFile>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QShortcut>
#include <QStringDecoder>
#include <QTimeEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace qm {
namespace {

// This is the character limit of the accompanying text. The length gauge shows it as 100%, and
// saving to the device is refused above it.
constexpr int kTextLimit = 1024;
constexpr char kTextFileFilter[] = "Text file (*.TXT)|*.TXT";

struct TZoneEntry {
    int minutes;
    TStringId text;
};
// Offsets are in minutes east of UTC, from +2:00 to +12:00 in one-hour steps. Each has the string
// id of its menu caption.
const TZoneEntry kTimeZones[] = {{120, IDS_19}, {180, IDS_20}, {240, IDS_21}, {300, IDS_22},
                                 {360, IDS_23}, {420, IDS_24}, {480, IDS_25}, {540, IDS_26},
                                 {600, IDS_27}, {660, IDS_28}, {720, IDS_29}};

// Text files are written as UTF-8. Files from elsewhere are read as UTF-8 when they are valid UTF-8 and as
// Windows-1251, the loggers' own code page, when they are not.
QString decode_text_file(const QByteArray& bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(bytes);
    // hasError reports invalid UTF-8 anywhere in the bytes. The whole file is then decoded again
    // as Windows-1251 rather than kept with replacement characters.
    return utf8.hasError() ? from_cp1251(bytes) : text;
}

} // namespace

TMainFrm::TMainFrm(TDeviceUSB& device, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint)
    , device_(device) {
    // Shown and closed by the report flow as a window would be, but never on the screen, in a taskbar or
    // with the focus.
    setAttribute(Qt::WA_DontShowOnScreen);
    // build must run first, since it creates every named child that build_texts finds with
    // findChild. attach follows only once all texts are registered.
    build();
    build_texts();
    texts_.attach();
    setWindowTitle(QStringLiteral("Quellmark2"));
    // On the screen, Escape closes (hides) it as its close box does.
    new QShortcut(QKeySequence(Qt::Key_Escape), this, this, &QWidget::close);
    // Borderless and without size: the application drives this window.
    setGeometry(0, 0, 0, 0);
}

// The child windows are deleted here by hand. A QPointer member is null when its window has
// already gone, and deleting null does nothing.
TMainFrm::~TMainFrm() {
    delete radio_.data(); // before the engine it hears
    engine_.reset();
    delete trips_.data();
    delete settings_.data();
}

void TMainFrm::build() {
    auto* layout = new QVBoxLayout(this);
    auto* state = new QFormLayout;
    // Value labels are found later only by object name, through set_value and value_text.
    auto value = [this](const char* name) {
        auto* label = new QLabel(this);
        label->setObjectName(QLatin1String(name));
        return label;
    };
    // Gauges run 0..100. Refresh sets their words through setFormat, and value_text reads them
    // back.
    auto bar = [this](const char* name) {
        auto* progress = new QProgressBar(this);
        progress->setObjectName(QLatin1String(name));
        progress->setRange(0, 100);
        return progress;
    };
    auto* monitor_caption = new QLabel(this);
    auto* status_caption = new QLabel(this);
    auto* battery_caption = new QLabel(this);
    auto* resource_caption = new QLabel(this);
    auto* memory_caption = new QLabel(this);
    auto* firmware_caption = new QLabel(this);
    auto* mode_caption = new QLabel(this);
    auto* delay_caption = new QLabel(this);
    battery_ = bar("Battery");
    resource_ = bar("Resource");
    memory_ = bar("Memory");
    state->addRow(monitor_caption, value("Monitor"));
    state->addRow(status_caption, value("Status"));
    state->addRow(battery_caption, battery_);
    state->addRow(resource_caption, resource_);
    state->addRow(memory_caption, memory_);
    state->addRow(firmware_caption, value("Firmware"));

    auto* mode_row = new QHBoxLayout;
    password_ = new QLineEdit(this);
    password_->setEchoMode(QLineEdit::Password);
    auto* mode_button = new QPushButton(this);
    mode_button->setObjectName("Mode");
    mode_row->addWidget(value("ModeText"));
    mode_row->addWidget(password_);
    mode_row->addWidget(mode_button);
    state->addRow(mode_caption, mode_row);

    auto* start_row = new QHBoxLayout;
    date_ = new QDateEdit(this);
    date_->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    time_ = new QTimeEdit(this);
    time_->setDisplayFormat(QStringLiteral("HH:mm"));
    auto* start_button = new QPushButton(this);
    start_button->setObjectName("Start");
    start_row->addWidget(value("StartDelay"));
    start_row->addWidget(date_);
    start_row->addWidget(time_);
    start_row->addWidget(start_button);
    state->addRow(delay_caption, start_row);
    layout->addLayout(state);

    auto* password_row = new QHBoxLayout;
    // Up to six digits are allowed while typing; password_allowed then requires exactly six.
    const QRegularExpression digits(QStringLiteral("\\d{0,6}"));
    new_password_ = new QLineEdit(this);
    new_password_again_ = new QLineEdit(this);
    for (QLineEdit* edit : {new_password_, new_password_again_}) {
        edit->setEchoMode(QLineEdit::Password);
        edit->setMaxLength(6);
        edit->setValidator(new QRegularExpressionValidator(digits, edit));
        password_row->addWidget(edit);
        // Each edit in either field re-evaluates whether the Password button may be used.
        connect(edit, &QLineEdit::textChanged, this,
                [this] { button("Password")->setEnabled(password_allowed()); });
    }
    auto* password_button = new QPushButton(this);
    password_button->setObjectName("Password");
    password_row->addWidget(password_button);
    auto* reset_button = new QPushButton(this);
    reset_button->setObjectName("Reset");
    password_row->addWidget(reset_button);
    layout->addLayout(password_row);
    // Why the person changes the logger: kept with each change in the audit trail.
    reason_ = new QLineEdit(this);
    reason_->setObjectName("Reason");
    layout->addWidget(reason_);

    auto* actions = new QHBoxLayout;
    // These buttons get only object names here. build_texts gives their words, and their clicks
    // are connected below through button().
    for (const char* name : {"Parameters", "Trips", "Radio", "Timezone"}) {
        auto* action = new QPushButton(this);
        action->setObjectName(QLatin1String(name));
        actions->addWidget(action);
    }
    layout->addLayout(actions);

    memo_ = new QPlainTextEdit(this);
    memo_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    memo_->setContextMenuPolicy(Qt::NoContextMenu);
    layout->addWidget(memo_, 1);
    auto* memo_row = new QHBoxLayout;
    auto* length_caption = new QLabel(this);
    length_bar_ = bar("Length");
    auto* info_button = new QPushButton(this);
    info_button->setObjectName("Info");
    memo_row->addWidget(length_caption);
    memo_row->addWidget(length_bar_, 1);
    memo_row->addWidget(info_button);
    layout->addLayout(memo_row);

    info_menu_ = new QMenu(this);
    // Menu actions get object names so build_texts and the enabling code can find them through
    // info_action.
    auto add_info = [this](QMenu* menu, const char* name, auto slot) {
        QAction* action = menu->addAction(QString(), this, slot);
        action->setObjectName(QLatin1String(name));
        return action;
    };
    add_info(info_menu_, "Previous", [this] { Previous(); });
    info_menu_->addSeparator();
    QMenu* save = info_menu_->addMenu(QString());
    save->setObjectName("SaveMenu");
    add_info(save, "InDevice", [this] { TextToDevice(); });
    add_info(save, "InFile", [this] { TextToFile(); });
    QMenu* load = info_menu_->addMenu(QString());
    load->setObjectName("LoadMenu");
    add_info(load, "FromDevice", [this] { TextFromDevice(); });
    add_info(load, "FromFile", [this] { TextFromFile(); });

    // Once a minute the start-delay label is recomputed from the current time. ShowWindow starts
    // this timer and CloseWindow stops it.
    timer_ = new QTimer(this);
    timer_->setInterval(60000);
    connect(timer_, &QTimer::timeout, this, [this] { update_start_delay(); });
    // set_memo clears memo_signals_ around setPlainText and then calls memo_changed itself once.
    connect(memo_, &QPlainTextEdit::textChanged, this, [this] {
        if (memo_signals_)
            memo_changed();
    });
    connect(mode_button, &QPushButton::clicked, this, [this] { Mode(); });
    connect(start_button, &QPushButton::clicked, this, [this] { Start(); });
    connect(reset_button, &QPushButton::clicked, this, [this] { Reset(); });
    connect(password_button, &QPushButton::clicked, this, [this] { Password(); });
    connect(button("Trips"), &QPushButton::clicked, this, [this] {
        // On screen, the person browses trips in a window. Off screen, the same click runs Trips,
        // the flow that exports a PDF.
        if (on_screen(*this))
            BrowseTrips();
        else
            Trips();
    });
    connect(button("Parameters"), &QPushButton::clicked, this, [this] { Parameters(); });
    connect(button("Radio"), &QPushButton::clicked, this, [this] { Radio(); });
    connect(button("Timezone"), &QPushButton::clicked, this,
            [this] { time_zone_menu()->popup(QCursor::pos()); });
    // Whether the memo can be saved to the device is rechecked just before the menu opens, since
    // the device state may have changed since the last edit.
    connect(info_button, &QPushButton::clicked, this, [this] {
        info_action("InDevice")->setEnabled(save_to_device_allowed());
        info_menu_->popup(QCursor::pos());
    });

    const struct {
        QLabel* label;
        const char* russian;
        const char* english;
    } captions[] = {{monitor_caption, "Термомонитор:", "Thermomointor:"},
                    {status_caption, "Статус:", "Status:"},
                    {battery_caption, "Батарея:", "Battery:"},
                    {resource_caption, "Ресурс:", "Resource:"},
                    {memory_caption, "Память:", "Memory:"},
                    {firmware_caption, "Микрокод:", "Firmware:"},
                    {mode_caption, "Режим:", "Mode:"},
                    {delay_caption, "Старт через:", "Start delay:"},
                    {length_caption, "Длина:", "Length:"}};
    // Each caption is registered under its text property in both languages.
    for (const auto& c : captions)
        texts_.text(c.label, "text", QString::fromUtf8(c.russian), QString::fromUtf8(c.english));
}

void TMainFrm::build_texts() {
    const struct {
        const char* name;
        const char* russian;
        const char* english;
    } buttons[] = {{"Mode", "Режим", "Mode"},
                   {"Start", "Старт", "Start"},
                   {"Reset", "Сброс", "Reset"},
                   {"Password", "Пароль", "Password"},
                   {"Parameters", "Параметры", "Parameters"},
                   {"Trips", "Перевозки", "Trips"},
                   {"Radio", "Радио", "Radio"},
                   {"Timezone", "Часовой пояс", "Timezone"},
                   {"Info", "Инфо", "Info"}};
    for (const auto& b : buttons)
        texts_.text(button(b.name), "text", QString::fromUtf8(b.russian), QString::fromUtf8(b.english));
    const struct {
        const char* name;
        const char* russian;
        const char* english;
    } actions[] = {{"Previous", "Предыдущая", "Previous"},
                   {"InDevice", "В устройство", "In device"},
                   {"InFile", "В файл", "In file"},
                   {"FromDevice", "Из устройства", "From device"},
                   {"FromFile", "Из файла", "From file"}};
    for (const auto& a : actions)
        texts_.text(info_action(a.name), "text", QString::fromUtf8(a.russian), QString::fromUtf8(a.english));
    auto* save = findChild<QMenu*>("SaveMenu");
    auto* load = findChild<QMenu*>("LoadMenu");
    texts_.text(save, "title", QStringLiteral("Сохранить"), QStringLiteral("Save"));
    texts_.text(reason_, "placeholderText", TSharedStringTable::text(IDS_REASON, LANG_RUSSIAN),
                TSharedStringTable::text(IDS_REASON, LANG_ENGLISH));
    texts_.text(password_, "placeholderText", QStringLiteral("Текущий пароль"),
                QStringLiteral("Current password"));
    texts_.text(new_password_, "placeholderText", QStringLiteral("Новый пароль"),
                QStringLiteral("New password"));
    texts_.text(new_password_again_, "placeholderText", QStringLiteral("Повтор"), QStringLiteral("Repeat"));
    texts_.text(load, "title", QStringLiteral("Загрузить"), QStringLiteral("Load"));
    // The logger's values are words of the language too: a window half in the old language looks broken.
    texts_.custom(this, [this](int) {
        // Refresh reads device_.info, so it runs only once info has been read.
        if (device_.info)
            Refresh();
    });
}

QPushButton* TMainFrm::button(const char* name) const {
    return findChild<QPushButton*>(QLatin1String(name));
}

QAction* TMainFrm::info_action(const char* name) const {
    return findChild<QAction*>(QLatin1String(name));
}

// A label gives its text and a gauge gives its format words, not its number. An unknown name gives
// an empty string.
QString TMainFrm::value_text(const char* name) const {
    if (const auto* label = findChild<QLabel*>(QLatin1String(name)))
        return label->text();
    if (const auto* bar = findChild<QProgressBar*>(QLatin1String(name)))
        return bar->format();
    return {};
}

void TMainFrm::set_value(const char* name, const QString& text) {
    // A name with no matching label is ignored, so the gauges' names are never written here.
    if (auto* label = findChild<QLabel*>(QLatin1String(name)))
        label->setText(text);
}

void TMainFrm::Refresh() {
    // caption takes the current title and returns the one to show.
    setWindowTitle(device_.caption(windowTitle()));
    set_value("Monitor", device_.monitor_text());
    set_value("Status", device_.status_text());
    set_value("Firmware", device_.firmware_text());
    set_value("ModeText", device_.mode_text());
    update_start_delay();
    const auto gauge = [](QProgressBar* bar, double percent, const QString& label) {
        // Percentages outside 0..100 are clamped and then truncated: 120.4 shows as 100, -3 as 0
        // and 57.9 as 57.
        bar->setValue(int(std::clamp(percent, 0.0, 100.0)));
        bar->setFormat(label);
    };
    gauge(battery_, device_.battery_percent(), device_.battery_text());
    gauge(resource_, device_.resource_percent(), device_.resource_text());
    gauge(memory_, device_.memory_free_percent(), device_.memory_text());
    // Only the owner may type a new password.
    new_password_->setEnabled(device_.owner());
    new_password_again_->setEnabled(device_.owner());
    // The Previous action and the Trips button both need at least one trip read from the logger.
    const bool has_trips = !device_.trips.empty();
    info_action("Previous")->setEnabled(has_trips);
    button("Trips")->setEnabled(has_trips);
}

void TMainFrm::UpdateButtons() {
    button("Mode")->setEnabled(device_.connected);
    button("Start")->setEnabled(device_.connected);
    // Radio needs a connection and the radio bit in the hardware field of the info read from the
    // logger.
    const bool radio = device_.info && (device_.info->hardware & kHardwareRadio) != 0;
    button("Radio")->setEnabled(device_.connected && radio);
    button("Reset")->setEnabled(reset_allowed());
    button("Password")->setEnabled(password_allowed());
    info_action("InDevice")->setEnabled(save_to_device_allowed());
    if (settings_)
        settings_->update_in_device();
    // A disconnected logger also closes an open radio window.
    if (radio_ && !device_.connected)
        radio_->close();
}

void TMainFrm::set_radio_services(TRadioFrm::TLocationReader read_location,
                                  std::optional<TWialonEndpoint> server) {
    read_location_ = std::move(read_location);
    server_ = std::move(server);
}

void TMainFrm::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Each activation calls Radio(true). That call acts only when an accepted channel change set
    // reopen_radio_, so the radio window comes back once.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        Radio(true);
}

void TMainFrm::Radio(bool from_activation) {
    // A direct call, such as the Radio button, always proceeds. A call from activation proceeds
    // only for a pending reopen, and the flag is cleared on use.
    if (reopen_radio_)
        reopen_radio_ = false;
    else if (from_activation)
        return;
    if (radio_) {
        radio_->raise();
        radio_->activateWindow();
        return;
    }
    // This window stays disabled while the radio window is open, and the trips and settings
    // windows are closed first.
    setEnabled(false);
    if (trips_)
        trips_->close();
    if (settings_)
        settings_->close();
    // The engine is made on first use and kept across radio windows. The destructor deletes radio_
    // before it.
    if (!engine_)
        engine_ = std::make_unique<TRadioLogic>(device_);
    radio_ = new TRadioFrm(device_, *engine_, read_location_, server_);
    connect(radio_, &TRadioFrm::closing, this, [this](bool accepted, int channel) {
        // The reopen is asked for only when the person accepted and the engine set the channel.
        if (accepted && engine_ && engine_->SetChannel(uint8_t(channel)))
            reopen_radio_ = true;
        if (radio_)
            radio_->deleteLater();
        radio_ = nullptr;
        setEnabled(true);
        // Reopened at once when this window is already the active one and will not be activated again.
        if (reopen_radio_ && isActiveWindow())
            QTimer::singleShot(0, this, [this] { Radio(true); });
    });
    radio_->Open(this);
}

bool TMainFrm::reset_allowed() const {
    // Reset is offered only for a logger reporting a monitor violation, to its owner, while
    // connected.
    return device_.info && device_.info->monitor_state == MONITOR_VIOLATION && device_.owner() &&
           device_.connected;
}

bool TMainFrm::save_to_device_allowed() const {
    const QString text = memo_->toPlainText();
    // Saving is offered only when the memo fits kTextLimit and differs from the logger's text,
    // decoded the same way.
    return device_.owner() && device_.connected && text.size() <= kTextLimit &&
           text != from_cp1251(device_.log_text);
}

bool TMainFrm::password_allowed() const {
    const QString first = new_password_->text();
    // Both fields must match, hold six characters and differ from the password bytes last used to
    // log in.
    return device_.owner() && device_.connected && first == new_password_again_->text() &&
           first.size() == 6 && first.toLatin1() != device_.password;
}

void TMainFrm::ShowWindow() {
    timer_->start();
    // The editors start at the logger's start time when it lies in the future, otherwise at now,
    // shown in the logger's local time.
    const int64_t start = device_.info ? int64_t(device_.info->start_time) : 0;
    const QDateTime picked = device_.local_time(start > unix_now() ? start : unix_now());
    date_->setDate(picked.date());
    time_->setTime(picked.time());
    show();
    // Each showing reloads the memo from the device text, replacing any unsaved edits.
    TextFromDevice();
    memo_->setFocus();
}

void TMainFrm::CloseWindow() {
    if (trips_)
        trips_->close();
    if (settings_)
        settings_->close();
    timer_->stop();
    hide();
}

int64_t TMainFrm::start_time_for(const QDate& date, const QTime& time, int64_t utc_offset) {
    // The editor values are taken as UTC and shifted by the logger's offset to get epoch seconds.
    // The result is then floored to the minute and one minute is added. For example, an offset of
    // 10800 turns local 12:00 into 09:00 UTC, and the result is 09:01. The double modulo keeps the
    // remainder non-negative for negative a, so a = -30 gives -60 + 60 = 0.
    const int64_t a = QDateTime(date, time, Qt::UTC).toSecsSinceEpoch() - utc_offset;
    return a - (((a % 60) + 60) % 60) + 60;
}

bool TMainFrm::reason_given() {
    // A reason is demanded only when reason_required says so; otherwise an error is shown and the
    // action stops.
    if (!reason_required() || !reason_->text().trimmed().isEmpty())
        return true;
    user_prompts().show_error(this, ids(IDS_REASON_REQUIRED));
    return false;
}

void TMainFrm::audit(const QString& action, std::vector<TAuditChange> changes, bool accepted) {
    // Attempts the logger refused are filed too, with accepted false.
    archive_change(device_.serial_text(), action, std::move(changes), reason_->text().trimmed(), accepted);
    // The reason was this change's: the next, unrelated one must not be filed under it.
    if (accepted)
        reason_->clear();
}

QString TMainFrm::time_text(uint32_t time) const {
    // A time of 0 means there is no start time and gives an empty string.
    return time == 0 ? QString() : device_.local_time(time).toString(QStringLiteral("dd.MM.yyyy hh:mm"));
}

bool TMainFrm::Start() {
    if (!reason_given())
        return false;
    const int64_t start = start_time_for(date_->date(), time_->time(), device_.utc_offset.count());
    // The logger takes an unsigned 32-bit time. A date outside that range is refused with no
    // message and no audit record.
    if (start < 0 || start > int64_t(UINT32_MAX))
        return false;
    const QString before = time_text(device_.info ? device_.info->start_time : 0);
    // The change counts as taken only when the command succeeds, info rereads and the logger
    // reports exactly the requested time.
    const bool taken =
        device_.Start(uint32_t(start)) && device_.ReadInfo() && device_.info->start_time == start;
    audit(QStringLiteral("start"), {{QStringLiteral("start time"), before, time_text(uint32_t(start))}},
          taken);
    if (!taken)
        return false;
    update_start_delay();
    return true;
}

bool TMainFrm::Mode() {
    const QString text = password_->text();
    // A wrong length stops before any device call.
    if (text.size() != int(kPasswordLength)) {
        user_prompts().show_error(this, ids(IDS_PASSWORD_LENGTH));
        return false;
    }
    // The entered password is kept on the device object, where password_allowed compares new
    // passwords against it.
    device_.password = text.toLatin1();
    if (!device_.Login() || !device_.ReadInfo())
        return false;
    // The login is filed as accepted only when it gave owner rights.
    audit(QStringLiteral("login"), {{QStringLiteral("mode"), QString(), device_.mode_text()}},
          device_.owner());
    set_value("ModeText", device_.mode_text());
    // Owner rights decide these controls, so they are updated here without a full Refresh.
    button("Reset")->setEnabled(reset_allowed());
    new_password_->setEnabled(device_.owner());
    new_password_again_->setEnabled(device_.owner());
    button("Password")->setEnabled(password_allowed());
    info_action("InDevice")->setEnabled(save_to_device_allowed());
    return true;
}

bool TMainFrm::Reset() {
    if (!reason_given())
        return false;
    const QString before = device_.monitor_text();
    const bool taken =
        device_.ResetMonitor() && device_.ReadInfo() && device_.info->monitor_state == MONITOR_RESET;
    audit(QStringLiteral("reset"), {{QStringLiteral("thermo-monitor"), before, device_.monitor_text()}},
          taken);
    if (!taken)
        return false;
    button("Reset")->setEnabled(reset_allowed());
    set_value("Monitor", device_.monitor_text());
    return true;
}

bool TMainFrm::Password() {
    if (!reason_given())
        return false;
    // That it changed, never the value.
    const bool taken = device_.SetPassword(new_password_->text().toLatin1());
    audit(QStringLiteral("password"), {{QStringLiteral("password"), QString(), QStringLiteral("changed")}},
          taken);
    if (!taken)
        return false;
    // The button stays off until either field is edited, which reruns password_allowed.
    button("Password")->setEnabled(false);
    return true;
}

bool TMainFrm::Trips() {
    if (trips_) {
        trips_->raise();
        return true;
    }
    trips_ = new TTripsFrm(device_);
    // With WA_DeleteOnClose, closing deletes the window and the trips_ QPointer turns null. The
    // check after ExportPdf depends on this.
    trips_->setAttribute(Qt::WA_DeleteOnClose);
    trips_->Show();
    // A failed export closes the window if it still exists; a successful one leaves it open.
    if (!trips_->ExportPdf(REPORT_FULL) && trips_) {
        trips_->close();
        return false;
    }
    return true;
}

void TMainFrm::Present() {
    if (isVisible() && on_screen(*this)) {
        raise();
        activateWindow();
        return;
    }
    if (isVisible())
        CloseWindow(); // a report flow's window gives way to the person's
    // Opened by the person: the state words in today's language, not in that of the last connection.
    if (device_.info)
        Refresh();
    set_on_screen(*this, true);
    place_over(*this, nullptr);
    ShowWindow();
    activateWindow();
}

void TMainFrm::Dismiss() {
    if (!on_screen(*this))
        return;
    CloseWindow();
    set_on_screen(*this, false);
}

void TMainFrm::closeEvent(QCloseEvent* event) {
    // The person's close only hides the window; the application keeps it for the logger.
    if (on_screen(*this)) {
        event->ignore();
        Dismiss();
        return;
    }
    QWidget::closeEvent(event);
}

bool TMainFrm::Report() {
    // On screen, a separate temporary window makes the report and leaves the person's trips
    // browser alone. It is closed whatever the result.
    if (!on_screen(*this))
        return Trips();
    QPointer<TTripsFrm> reporter = new TTripsFrm(device_);
    reporter->setAttribute(Qt::WA_DeleteOnClose);
    reporter->Show();
    const bool made = reporter->ExportPdf(REPORT_FULL);
    if (reporter)
        reporter->close();
    return made;
}

void TMainFrm::BrowseTrips() {
    if (trips_) {
        trips_->raise();
        trips_->activateWindow();
        return;
    }
    trips_ = TTripsFrm::OpenForBrowsing(device_, this);
}

void TMainFrm::Parameters() {
    if (settings_) {
        settings_->raise();
        settings_->activateWindow();
        return;
    }
    // Only one settings window exists at a time; deleting it on close nulls settings_.
    settings_ = new TSettingsFrm(device_);
    settings_->setAttribute(Qt::WA_DeleteOnClose);
    settings_->ShowWindow();
    place_over(*settings_, this);
}

QMenu* TMainFrm::time_zone_menu() {
    // The menu is rebuilt on every popup so the check mark follows the current offset. The old
    // menu is deleted first.
    delete zone_menu_;
    zone_menu_ = new QMenu(this);
    // The offset is held in seconds; dividing by 60 matches the table, so 10800 gives 180 and
    // marks the +3:00 row.
    const int64_t current = device_.utc_offset.count() / 60;
    for (const TZoneEntry& zone : kTimeZones) {
        const QString caption =
            QString::asprintf("(UTC%+d:%02d) ", zone.minutes / 60, zone.minutes % 60) + ids(zone.text);
        QAction* action = zone_menu_->addAction(caption, this, [this, minutes = zone.minutes] {
            if (!reason_given())
                return;
            const auto offset_text = [](int64_t m) {
                return QString::asprintf("UTC%+d:%02d", int(m / 60), int(m % 60));
            };
            const QString before = offset_text(device_.utc_offset.count() / 60);
            // Only the offset held in memory changes and no device command is sent, so the record
            // is always filed as accepted.
            device_.utc_offset = std::chrono::minutes(minutes);
            audit(QStringLiteral("time zone"), {{QStringLiteral("time zone"), before, offset_text(minutes)}},
                  true);
        });
        // Names run TimeZoneMenuItem0, 1, … in table order, from the action count after each add.
        action->setObjectName(QStringLiteral("TimeZoneMenuItem%1").arg(zone_menu_->actions().size() - 1));
        action->setCheckable(true);
        action->setChecked(zone.minutes == current);
    }
    return zone_menu_;
}

void TMainFrm::set_memo(const QString& text) {
    memo_signals_ = false;
    memo_->setPlainText(text);
    memo_signals_ = true;
    memo_changed();
}

void TMainFrm::memo_changed() {
    const qsizetype n = memo_->toPlainText().size();
    // This is the share of the limit: 512 characters give 50%. Beyond 1024 the bar stays full and
    // the words gain a ">" prefix, so 1536 shows ">150% (1536…)".
    const double percent = double(n) * 100.0 / kTextLimit;
    length_bar_->setValue(int(std::min(percent, 100.0)));
    length_bar_->setFormat(QString::asprintf(n <= kTextLimit ? "%.0f%% (" : ">%.0f%% (", percent) +
                           QString::number(n) + ids(IDS_75) + QLatin1Char(')'));
    info_action("InDevice")->setEnabled(save_to_device_allowed());
}

void TMainFrm::update_start_delay() {
    set_value("StartDelay", device_.start_delay_text(unix_now()));
}

void TMainFrm::Previous() {
    // Loads the last trip's info text, decoded from Windows-1251.
    if (!device_.trips.empty())
        set_memo(from_cp1251(device_.trips.back()->info_text));
}

bool TMainFrm::TextToDevice() {
    const auto bytes = to_cp1251(memo_->toPlainText());
    // to_cp1251 gives nothing when the text has characters outside Windows-1251. That check comes
    // before the reason is asked for.
    if (!bytes) {
        user_prompts().show_error(this, ids(IDS_TEXT_NOT_CP1251));
        return false;
    }
    if (!reason_given())
        return false;
    const bool taken = device_.WriteText(*bytes);
    audit(QStringLiteral("text"), {{QStringLiteral("accompanying text"), QString(), memo_->toPlainText()}},
          taken);
    if (!taken)
        return false;
    info_action("InDevice")->setEnabled(false);
    return true;
}

bool TMainFrm::TextToFile() {
    const QString path =
        user_prompts().save_file(this, safe_file_name(device_.serial_text()),
                                 QString::fromLatin1(kTextFileFilter), QStringLiteral("txt"));
    if (path.isEmpty())
        return false;
    QString error;
    // write_file_atomically fills error on failure, and the error is shown as it is.
    if (!write_file_atomically(path, memo_->toPlainText().toUtf8(), &error)) {
        user_prompts().show_error(this, error);
        return false;
    }
    return true;
}

void TMainFrm::TextFromDevice() {
    set_memo(from_cp1251(device_.log_text));
}

bool TMainFrm::TextFromFile() {
    const QString path = user_prompts().open_file(this, QString::fromLatin1(kTextFileFilter));
    if (path.isEmpty())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        user_prompts().show_error(this, file.errorString());
        return false;
    }
    // decode_text_file lets both UTF-8 and Windows-1251 files load.
    set_memo(decode_text_file(file.readAll()));
    return true;
}

} // namespace qm
