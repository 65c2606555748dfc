#pragma once

#include "archive/ArchiveItem.h"
#include "device/DeviceUSB.h"
#include "radio/RadioFrm.h"
#include "settings/DeviceSettings.h"
#include "text/WindowTable.h"
#include "trips/DeviceTrips.h"

#include <QPointer>
#include <QWidget>

class QDateEdit;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimeEdit;
class QTimer;
class QAction;

namespace qm {

class TTripsFrm;

// Everything about one logger: its state, the commands that change it, the accompanying text, and the
// windows it opens. The application creates it borderless and without size, shows it around the
// production of a report and drives it by code.
class TMainFrm : public QWidget {
    Q_OBJECT
public:
    explicit TMainFrm(TDeviceUSB& device, QWidget* parent = nullptr);
    ~TMainFrm() override;

    void Refresh();
    void UpdateButtons();
    // Shown: timer on, pickers at the start time or now, the memo from the device.
    void ShowWindow();
    void CloseWindow();

    bool Start();
    bool Mode();
    bool Reset();
    bool Password();
    // Runs the trips window's full report; false when no report came of it.
    bool Trips();
    // For a person: the window on the screen with a frame, title and size, centred, or raised.
    void Present();
    // Off the screen again, closed if the person had it open.
    void Dismiss();
    // Opens the radio window of a master logger; from the window's activation only when it is to reopen.
    void Radio(bool from_activation = false);
    TRadioFrm* radio_window() const { return radio_; }
    TRadioLogic* radio_engine() const { return engine_.get(); }
    // Where the radio window learns the computer's location and sends its forwards.
    void set_radio_services(TRadioFrm::TLocationReader read_location, std::optional<TWialonEndpoint> server);

    // The newest trip's full report. On the screen, through a trips window of its own, so that what the
    // person browses stays as it is; otherwise as Trips does.
    bool Report();
    // The trips window on the screen for browsing, or raised.
    void BrowseTrips();
    // Opens the settings window over this one, or brings it to the front.
    void Parameters();
    TSettingsFrm* settings_window() const { return settings_; }
    // The time-zone menu, composed in the active language each time.
    QMenu* time_zone_menu();

    // The info menu's commands.
    void Previous();
    bool TextToDevice();
    bool TextToFile();
    void TextFromDevice();
    bool TextFromFile();

    // The rules that enable commands.
    bool reset_allowed() const;
    bool save_to_device_allowed() const;
    bool password_allowed() const;

    // The next whole minute strictly after the picked local time.
    static int64_t start_time_for(const QDate& date, const QTime& time, int64_t utc_offset);

    // The controls, for the application and its tests.
    QDateEdit* date_picker() const { return date_; }
    QTimeEdit* time_picker() const { return time_; }
    QLineEdit* password_edit() const { return password_; }
    QLineEdit* reason_edit() const { return reason_; }
    QLineEdit* new_password_edit(int i) const { return i == 0 ? new_password_ : new_password_again_; }
    QPlainTextEdit* memo() const { return memo_; }
    QProgressBar* length_bar() const { return length_bar_; }
    QPushButton* button(const char* name) const;
    QAction* info_action(const char* name) const;
    QString value_text(const char* name) const;
    TTripsFrm* trips_window() const { return trips_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // False, having said why, when the settings want a reason and none was given.
    bool reason_given();
    void audit(const QString& action, std::vector<TAuditChange> changes, bool accepted);
    QString time_text(uint32_t time) const;
    void build();
    void build_texts();
    void set_value(const char* name, const QString& text);
    void set_memo(const QString& text);
    void memo_changed();
    void update_start_delay();

    TDeviceUSB& device_;
    TWindowTable texts_;
    QDateEdit* date_ = nullptr;
    QTimeEdit* time_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLineEdit* reason_ = nullptr;
    QLineEdit* new_password_ = nullptr;
    QLineEdit* new_password_again_ = nullptr;
    QPlainTextEdit* memo_ = nullptr;
    QProgressBar* length_bar_ = nullptr;
    QProgressBar* battery_ = nullptr;
    QProgressBar* resource_ = nullptr;
    QProgressBar* memory_ = nullptr;
    QMenu* info_menu_ = nullptr;
    QMenu* zone_menu_ = nullptr;
    QTimer* timer_ = nullptr;
    QPointer<TTripsFrm> trips_;
    QPointer<TSettingsFrm> settings_;
    QPointer<TRadioFrm> radio_;
    bool reopen_radio_ = false;
    TRadioFrm::TLocationReader read_location_;
    std::optional<TWialonEndpoint> server_;
    // Made at the first opening of the radio window; its radio loggers outlive the window.
    std::unique_ptr<TRadioLogic> engine_;
    bool memo_signals_ = true;
};

} // namespace qm
