#pragma once

#include "app/CommProgress.h"
#include "app/ContactUs.h"
#include "app/DeviceMain.h"
#include "app/ProgramFrm.h"
#include "app/TrayWait.h"
#include "archive/HistoryFrm.h"
#include "device/DeviceLister.h"
#include "telematics/LocationSource.h"
#include "text/WindowTable.h"

#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>
#include <map>
#include <memory>

namespace qm {

// The application's hidden main window: it owns the tray icon and menu, the loggers and their device
// windows, the progress window and the program's window. A logger that answers is read and its newest
// trip's report offered.
class TDeviceListerUsbFrm : public QWidget {
    Q_OBJECT
public:
    TDeviceListerUsbFrm(std::shared_ptr<THidBackend> backend, QByteArray default_password,
                        TContactsFrm* contacts, QWidget* parent = nullptr);
    ~TDeviceListerUsbFrm() override;

    // How long start() waits for a system tray before it shows the program's window instead.
    static constexpr std::chrono::seconds kTrayWait{30};

    // Enumerates the loggers and starts listening; shows the tray icon, or the program's window when no
    // tray comes within `tray_wait`.
    void start(std::chrono::milliseconds tray_wait = kTrayWait);
    // Whether a system tray is there; tests put their own answer in place.
    void set_tray_check(std::function<bool()> available) { tray_available_ = std::move(available); }
    bool tray_shown() const { return tray_ != nullptr && tray_available_(); }
    bool waiting_for_tray() const { return tray_wait_ != nullptr && tray_wait_->waiting(); }

    // The program's window, made at once and shown when asked for (a second start, no tray).
    TProgramFrm& program_window() { return *program_; }
    void ShowProgramWindow();
    // A logger's text in the tray menu and the program's window.
    QString menu_text(const TDeviceUSB& device) const;
    void ShowContacts();
    // Exit, from the tray menu or the program's window.
    void RequestExit();

    // Shows the device window, runs its Trips action (or says a launch is needed), closes the window.
    void ProduceReport(TDeviceUSB& device);
    void TrayClick();
    // The device window of a logger chosen in the tray menu while device windows are shown.
    void PresentDevice(TDeviceUSB& device);

    // Whether choosing a logger opens its device window; stored as the user's preference.
    bool show_device_windows() const { return show_device_windows_; }
    void set_show_device_windows(bool show);

    // The tray menu as it is rebuilt before each opening.
    QMenu* tray_menu();
    QMenu* language_menu() const { return language_menu_; }
    void rebuild_menu();
    // The language items' handler: tag 1 Russian, 2 English.
    void N5Click(int tag);

    TDeviceLister& lister() { return *lister_; }

    // The computer's location sensor, started with the lister and stopped at Exit.
    void set_location_source(std::unique_ptr<TLocationSource> source) { location_ = std::move(source); }
    // Where radio windows send their forwards: the program settings' telematics server.
    void set_telematics_server(std::optional<TWialonEndpoint> server) { server_ = std::move(server); }
    std::optional<TLocationFix> ReadLocation(int max_age_minutes) const;
    TMainFrm* window_of(const TDeviceUSB& device) const;
    TCommFrm& progress() { return *progress_; }
    // The records archive the History item opens; none: the item is off.
    void set_archive(std::optional<TArchiveLocation> location, QByteArray default_password);
    bool has_archive() const { return archive_.has_value(); }
    // Who may sign a quality decision in the History window, and how many signatures a release needs.
    void set_signing(TSignatureRules rules, int release_needs) {
        signature_rules_ = std::move(rules);
        release_needs_ = release_needs;
    }
    // The History window, made and shown on the screen, centred.
    THistoryFrm* ShowHistory();
    // Readings the records archive could not take yet: said in the tray while there are any.
    void set_archive_backlog(int readings);
    int archive_backlog() const { return archive_backlog_; }
    // Readings the archive could neither take nor spool, and where an unreadable spool was moved: said in
    // the tray (a message as it happens, and in the menu) and in the program's window.
    void set_archive_trouble(int lost, const QString& spool_moved);
    // The trouble in the active language, one line each; empty while there is none.
    QStringList archive_trouble() const;

signals:
    void exit_requested();
    // A logger came, went, was read or failed: its text or state icon may differ.
    void loggers_changed();
    // What archive_trouble() says changed.
    void archive_trouble_changed();

private:
    void show_tray_tip();
    void Connected(TDeviceUSB& device);

    TWindowTable texts_;
    TContactsFrm* contacts_;
    std::unique_ptr<TCommFrm> progress_;
    std::unique_ptr<QMenu> menu_;
    QSystemTrayIcon* tray_ = nullptr;
    std::function<bool()> tray_available_;
    TTrayWait* tray_wait_ = nullptr;
    std::unique_ptr<TProgramFrm> program_;
    QMenu* language_menu_ = nullptr;
    int archive_backlog_ = 0;
    int archive_lost_ = 0;
    QString spool_moved_;
    bool show_device_windows_ = false;
    int language_image_ = 17; // the image index of the Language item: 17 Russian, 18 English
    std::map<const TDeviceUSB*, std::unique_ptr<TMainFrm>> windows_;
    std::unique_ptr<TDeviceLister> lister_;
    std::unique_ptr<TLocationSource> location_;
    std::optional<TWialonEndpoint> server_;
    std::optional<TArchiveLocation> archive_;
    QByteArray archive_password_;
    TSignatureRules signature_rules_;
    int release_needs_ = 1;
    QPointer<THistoryFrm> history_;
};

} // namespace qm
