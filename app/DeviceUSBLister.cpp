/*
 * Runs the hidden main window behind the tray. The constructor wires the device lister's hooks:
 * each new logger gets a TMainFrm, each destroyed one loses it, and a connected one goes to
 * archive_reading, has its window refreshed and its report produced. start() shows the tray icon,
 * arms the tray wait that falls back to the program's window, and starts the location source and
 * then the lister. The tray menu is rebuilt from the lister's devices, the archive counters and
 * the language choice before each opening and whenever those change. The windows_ map, keyed by
 * device address, is shared by every handler that looks up a logger's window.
 */
#include "app/DeviceUSBLister.h"

#include "app/Icons.h"
#include "app/UserPrompts.h"
#include "archive/Archivist.h"
#include "settings/AppConfig.h"
#include "text/StringTable.h"
#include "text/WindowPlacement.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QStyle>

namespace qm {
namespace {

// Settings key for the device-window choice, stored as the text "true" or "false"; any other
// stored value reads as false.
const QString kShowDeviceWindows = QStringLiteral("ui/show_device_windows");

} // namespace

TDeviceListerUsbFrm::TDeviceListerUsbFrm(std::shared_ptr<THidBackend> backend, QByteArray default_password,
                                         TContactsFrm* contacts, QWidget* parent)
    : QWidget(parent)
    , contacts_(contacts)
    , progress_(std::make_unique<TCommFrm>())
    , menu_(std::make_unique<QMenu>()) {
    setWindowTitle(QStringLiteral("Quellmark2"));
    show_device_windows_ = user_preference(kShowDeviceWindows) == QLatin1String("true");
    TDeviceLister::THooks hooks;
    // The person's answer to the retry prompt is what the lister gets back.
    hooks.retry = [this](TDeviceUSB&) {
        return user_prompts().ask_retry(this, ids(IDS_2));
    };
    hooks.on_progress = progress_->step_notify();
    hooks.on_busy = progress_->toggle_notify();
    // Each new device object gets its window at once. The window is wired to this object's
    // location reader and to a copy of server_ as it stands now, so a later set_telematics_server
    // does not reach windows already made.
    hooks.created = [this](TDeviceUSB& device) {
        auto window = std::make_unique<TMainFrm>(device);
        window->set_radio_services([this](int max_age_minutes) { return ReadLocation(max_age_minutes); },
                                   server_);
        windows_[&device] = std::move(window);
    };
    // Erasing the map entry destroys the device's window.
    hooks.destroying = [this](TDeviceUSB& device) {
        windows_.erase(&device);
        // The list is told once the logger is gone from it.
        QMetaObject::invokeMethod(this, &TDeviceListerUsbFrm::loggers_changed, Qt::QueuedConnection);
    };
    // loggers_changed goes out before Connected, so the list shows the logger's new state while
    // its report is being made.
    hooks.connected = [this](TDeviceUSB& device) {
        emit loggers_changed();
        Connected(device);
    };
    // A failed or removed logger keeps its window; only its buttons are brought in line with the
    // new state.
    hooks.failed = [this](TDeviceUSB& device) {
        if (TMainFrm* window = window_of(device))
            window->UpdateButtons();
        emit loggers_changed();
    };
    hooks.removed = [this](TDeviceUSB& device) {
        if (TMainFrm* window = window_of(device))
            window->UpdateButtons();
        emit loggers_changed();
    };
    lister_ = std::make_unique<TDeviceLister>(std::move(backend), std::move(default_password),
                                              std::move(hooks), TChannelOptions{}, this);
    // The tray check used throughout this class. Setting the environment variable makes it answer
    // true without a tray host, and tests may replace it through set_tray_check.
    tray_available_ = [] {
        return QSystemTrayIcon::isSystemTrayAvailable() || qEnvironmentVariableIsSet("QUELLMARK_TRAY");
    };
    // Made after lister_, because the destructor notes that it lists the loggers.
    program_ = std::make_unique<TProgramFrm>(*this);

    // Rebuilding on aboutToShow keeps the ticks and visibility marks current without tracking
    // every window change.
    connect(menu_.get(), &QMenu::aboutToShow, this, [this] { rebuild_menu(); });
    rebuild_menu();
    texts_.attach();
}

TDeviceListerUsbFrm::~TDeviceListerUsbFrm() {
    program_.reset(); // it lists the loggers: it goes before them
    // history_ is a QPointer, so this deletes the History window only while it still exists;
    // deleting a null pointer does nothing.
    delete history_.data();
    // unique_ptr::reset nulls lister_ before deleting the old object, and rebuild_menu's guard
    // relies on that; the destroying hook erases windows_ entries one device at a time as this
    // runs.
    lister_.reset(); // the device objects go first, then their windows
    // Clears any windows the destroying hook did not erase.
    windows_.clear();
}

void TDeviceListerUsbFrm::start(std::chrono::milliseconds tray_wait) {
    // Shown whether or not a tray is there yet: Qt docks it when a tray host appears.
    tray_ = new QSystemTrayIcon(application_icon(), this);
    // The tip is set before show, so the icon appears with the backlog and trouble lines already
    // in it.
    show_tray_tip();
    tray_->setContextMenu(menu_.get());
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            TrayClick();
    });
    tray_->show();
    // Dialogs of windows kept off the screen open where the person sees the icon.
    set_dialog_screen_source([this, tray = QPointer<QSystemTrayIcon>(tray_)]() -> QScreen* {
        // Null when the tray icon is gone or no tray is available.
        return tray && tray_available_() ? QGuiApplication::screenAt(tray->geometry().center()) : nullptr;
    });
    // If no tray appears within tray_wait, gave_up shows the program's window so the person still
    // has something on the screen.
    tray_wait_ = new TTrayWait(tray_available_, tray_wait, this);
    connect(tray_wait_, &TTrayWait::gave_up, this, [this] { ShowProgramWindow(); });
    tray_wait_->start();
    // The location source is optional; without one, ReadLocation answers nullopt.
    if (location_)
        location_->start();
    // The lister starts last, once the tray, menu and location source its hooks reach are in
    // place.
    lister_->start();
}

void TDeviceListerUsbFrm::ShowProgramWindow() {
    program_->present();
}

void TDeviceListerUsbFrm::ShowContacts() {
    if (contacts_ != nullptr)
        contacts_->present();
}

// Stops the location sensor first, then leaves the exit itself to whoever handles exit_requested.
void TDeviceListerUsbFrm::RequestExit() {
    if (location_)
        location_->stop();
    emit exit_requested();
}

QString TDeviceListerUsbFrm::menu_text(const TDeviceUSB& device) const {
    // A logger another program holds has told us nothing but its USB serial number.
    return device.in_use
               ? QStringLiteral("%1 (%2)").arg(QString::fromStdU16String(device.usb_serial), ids(IDS_IN_USE))
               : device.serial_text();
}

std::optional<TLocationFix> TDeviceListerUsbFrm::ReadLocation(int max_age_minutes) const {
    return location_ ? location_->read(max_age_minutes) : std::nullopt;
}

TMainFrm* TDeviceListerUsbFrm::window_of(const TDeviceUSB& device) const {
    const auto it = windows_.find(&device);
    return it != windows_.end() ? it->second.get() : nullptr;
}

// The logger goes to archive_reading before anything else. A device with no window stops there;
// otherwise its window is refreshed and its buttons are updated before the report is produced.
void TDeviceListerUsbFrm::Connected(TDeviceUSB& device) {
    archive_reading(device);
    TMainFrm* window = window_of(device);
    if (window == nullptr)
        return;
    window->Refresh();
    window->UpdateButtons();
    ProduceReport(device);
}

// There are three cases. A window on the screen and visible is raised and left open. A hidden
// window is shown for the report and closed after it. A window that is visible but off the screen
// is used as it is and closed afterwards.
void TDeviceListerUsbFrm::ProduceReport(TDeviceUSB& device) {
    TMainFrm* window = window_of(device);
    if (window == nullptr)
        return;
    // A window the person has open stays open, and the report is made beside it.
    const bool presented = on_screen(*window) && window->isVisible();
    if (presented)
        window->raise();
    else if (!window->isVisible())
        window->ShowWindow();
    // A logger with no trips gets an information message with its serial instead of a report.
    if (!device.trips.empty())
        window->Report();
    else
        user_prompts().show_info(this, ids(IDS_EMPTY_LOGGER).arg(device.serial_text(), ids(IDS_93)));
    if (!presented)
        window->CloseWindow();
}

void TDeviceListerUsbFrm::set_archive(std::optional<TArchiveLocation> location, QByteArray default_password) {
    archive_ = std::move(location);
    archive_password_ = std::move(default_password);
    // The rebuild turns the History item on or off to match.
    rebuild_menu();
}

// Returns null without an archive. The window is made once and deletes itself on close; the
// QPointer then reads null, so the next call makes a fresh one with the signing rules current at
// that moment.
THistoryFrm* TDeviceListerUsbFrm::ShowHistory() {
    if (!archive_)
        return nullptr;
    if (!history_) {
        history_ = new THistoryFrm(*archive_, archive_password_);
        history_->set_signing(signature_rules_, release_needs_);
        history_->setAttribute(Qt::WA_DeleteOnClose);
        history_->Refresh();
        history_->show();
        place_over(*history_, nullptr);
    }
    history_->raise();
    history_->activateWindow();
    return history_;
}

void TDeviceListerUsbFrm::set_archive_backlog(int readings) {
    // Told after every item the archive takes: most leave the backlog as it was.
    if (readings == archive_backlog_)
        return;
    archive_backlog_ = readings;
    rebuild_menu();
}

void TDeviceListerUsbFrm::set_archive_trouble(int lost, const QString& spool_moved) {
    if (lost == archive_lost_ && spool_moved == spool_moved_)
        return;
    // For example, lost going from 2 to 3, or the spool moving to a new non-empty place, is worse.
    // Lost going from 3 to 0, or the spool path being cleared, only updates the menu and emits the
    // signal.
    const bool worse = lost > archive_lost_ || (spool_moved != spool_moved_ && !spool_moved.isEmpty());
    archive_lost_ = lost;
    spool_moved_ = spool_moved;
    rebuild_menu();
    emit archive_trouble_changed();
    // A balloon message is shown only for worse news and only where a tray is available to show
    // it.
    if (worse && tray_ != nullptr && tray_available_())
        tray_->showMessage(QStringLiteral("Quellmark2"), archive_trouble().join(QLatin1Char('\n')),
                           QSystemTrayIcon::Warning);
}

// Lost 0 and no spool path give an empty list.
QStringList TDeviceListerUsbFrm::archive_trouble() const {
    QStringList lines;
    if (archive_lost_ > 0)
        lines << ids(IDS_NOT_KEPT).arg(archive_lost_);
    if (!spool_moved_.isEmpty())
        lines << ids(IDS_SPOOL_MOVED).arg(spool_moved_);
    return lines;
}

// The tooltip is the title line, then the backlog line while readings wait, then one line per
// archive trouble.
void TDeviceListerUsbFrm::show_tray_tip() {
    if (tray_ == nullptr)
        return;
    QString tip = QStringLiteral("Quellmark2");
    if (archive_backlog_ > 0)
        tip += QLatin1Char('\n') + ids(IDS_NOT_ARCHIVED).arg(archive_backlog_);
    for (const QString& line : archive_trouble())
        tip += QLatin1Char('\n') + line;
    tray_->setToolTip(tip);
}

void TDeviceListerUsbFrm::PresentDevice(TDeviceUSB& device) {
    if (TMainFrm* window = window_of(device))
        window->Present();
}

// Turning device windows off also dismisses every window open now. Turning them on opens none; it
// only changes what a logger's menu item does.
void TDeviceListerUsbFrm::set_show_device_windows(bool show) {
    show_device_windows_ = show;
    store_user_preference(kShowDeviceWindows, show ? QStringLiteral("true") : QStringLiteral("false"));
    if (!show)
        for (const auto& [device, window] : windows_)
            window->Dismiss();
}

// Brings forward the first visible device window in map order. With none visible, the first
// connected logger in the lister's order gets its report. With neither, nothing happens.
void TDeviceListerUsbFrm::TrayClick() {
    for (const auto& [device, window] : windows_) {
        if (window->isVisible()) {
            window->raise();
            window->activateWindow();
            return;
        }
    }
    for (const auto& device : lister_->devices()) {
        if (device->connected) {
            ProduceReport(*device);
            return;
        }
    }
}

QMenu* TDeviceListerUsbFrm::tray_menu() {
    return menu_.get();
}

void TDeviceListerUsbFrm::rebuild_menu() {
    // The loggers go first when the program ends, and their channels' last calls are let through: a call
    // that would show the menu anew then finds nothing to show.
    if (!lister_)
        return;
    QMenu* menu = menu_.get();
    // The old language submenu may be the one whose item is being handled: let it go later.
    if (language_menu_ != nullptr)
        language_menu_->deleteLater();
    // clear() deletes the menu's own actions, so the toggled connection made further down on each
    // rebuild belongs to a fresh action.
    menu->clear();
    int items = 0;
    // Disconnected loggers first, then connected ones, each group in list order.
    for (bool connected : {false, true}) {
        for (const auto& device : lister_->devices()) {
            if (device->connected != connected)
                continue;
            TDeviceUSB* target = device.get();
            // Whether the item presents the window or produces the report depends on
            // show_device_windows_ when it is clicked, not when the menu is built.
            QAction* action = menu->addAction(state_icon(device->tray_icon_index()), menu_text(*device), this,
                                              [this, target] {
                                                  if (show_device_windows_)
                                                      PresentDevice(*target);
                                                  else
                                                      ProduceReport(*target);
                                              });
            // Names count every action already in the menu from 0. With two disconnected loggers
            // and one connected, they are MenuItem0, MenuItem1 and MenuItem2.
            action->setObjectName(QStringLiteral("MenuItem%1").arg(menu->actions().size() - 1));
            // Disconnected loggers stay listed but cannot be chosen.
            action->setEnabled(device->connected);
            action->setCheckable(true);
            const TMainFrm* window = window_of(*device);
            action->setChecked(window != nullptr && window->isVisible());
            if (action->isChecked())
                action->setIcon(ticked(action->icon()));
            ++items;
        }
    }
    // With no loggers, a single placeholder item stands in their place.
    if (items == 0)
        menu->addAction(QLatin1Char('(') + ids(IDS_82) + QLatin1Char(')'))->setObjectName("MenuItemEmpty");
    if (archive_backlog_ > 0) {
        QAction* backlog = menu->addAction(ids(IDS_NOT_ARCHIVED).arg(archive_backlog_));
        backlog->setObjectName("NotArchived");
        backlog->setEnabled(false);
    }
    for (const QString& line : archive_trouble()) {
        QAction* trouble = menu->addAction(style()->standardIcon(QStyle::SP_MessageBoxWarning), line);
        trouble->setObjectName("ArchiveTrouble");
        trouble->setEnabled(false);
    }
    // The tray tip is refreshed on every rebuild, so backlog and trouble changes reach it through
    // here.
    show_tray_tip();
    QAction* windows = menu->addAction(ids(IDS_LOGGER_WINDOWS));
    windows->setObjectName("LoggerWindows");
    windows->setCheckable(true);
    windows->setChecked(show_device_windows_);
    connect(windows, &QAction::toggled, this, [this](bool on) { set_show_device_windows(on); });
    menu->addSeparator();

    // Only index 17 counts as non-English. N5Click stores tag + 16, so tag 1 gives 17 and tag 2
    // gives 18, as the header notes.
    const bool english = language_image_ != 17;
    language_menu_ = menu->addMenu(flag_icon(english ? LANG_ENGLISH : LANG_RUSSIAN), ids(IDS_LANGUAGE));
    language_menu_->setObjectName("LanguageMenu");
    for (int tag : {LANG_RUSSIAN, LANG_ENGLISH}) {
        QAction* item = language_menu_->addAction(flag_icon(tag), language_name(tag), this,
                                                  [this, tag] { N5Click(tag); });
        item->setCheckable(true);
        // Both items use the same test, so exactly one of the two is ticked.
        item->setChecked(tag == LANG_RUSSIAN ? !english : english);
        if (item->isChecked())
            item->setIcon(ticked(item->icon()));
        item->setObjectName(tag == LANG_RUSSIAN ? "LanguageRussian" : "LanguageEnglish");
    }
    QAction* history = menu->addAction(ids(IDS_HISTORY), this, [this] { ShowHistory(); });
    history->setObjectName("History");
    // History can be chosen only while an archive location is set.
    history->setEnabled(archive_.has_value());
    QAction* contacts = menu->addAction(contacts_icon(), ids(IDS_CONTACTS), this, [this] { ShowContacts(); });
    contacts->setObjectName("Contacts");
    contacts->setCheckable(true);
    contacts->setChecked(contacts_ != nullptr && contacts_->isVisible());
    if (contacts->isChecked())
        contacts->setIcon(ticked(contacts->icon()));
    QAction* exit = menu->addAction(exit_icon(), ids(IDS_EXIT), this, [this] { RequestExit(); });
    exit->setObjectName("Exit");
}

void TDeviceListerUsbFrm::N5Click(int tag) {
    // Stored before the language switches, so any rebuild from here on ticks the new language.
    language_image_ = tag + 16;
    language_dispatcher().set_active_language(tag);
}

} // namespace qm
