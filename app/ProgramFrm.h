#pragma once

#include "text/WindowTable.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QListWidget;
class QPushButton;
class QToolButton;

namespace qm {

class TDeviceListerUsbFrm;
class TDeviceUSB;

// The program's own window "Quellmark2", for desktops without a system tray and for a person who starts the
// program again: the loggers attached, as the tray menu lists them, with the same actions, and the tray
// menu's other items. With a tray icon, closing it hides it; without one, closing asks whether the program
// keeps running in the background, where it still reports every logger plugged in.
class TProgramFrm : public QWidget {
    Q_OBJECT
public:
    explicit TProgramFrm(TDeviceListerUsbFrm& lister, QWidget* parent = nullptr);

    // Shows it, or brings it to the front.
    void present();
    // The loggers' list as the lister holds them now.
    void refresh();
    // The logger of the selected row, while it can be acted on.
    TDeviceUSB* selected_logger() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void update_buttons();
    void show_archive_trouble();
    void act_on_selected(bool device_window);

    TDeviceListerUsbFrm& lister_;
    TWindowTable texts_;
    QListWidget* loggers_ = nullptr;
    QLabel* archive_trouble_ = nullptr;
    QPushButton* report_ = nullptr;
    QPushButton* device_window_ = nullptr;
    QCheckBox* logger_windows_ = nullptr;
    QToolButton* language_ = nullptr;
    QPushButton* history_ = nullptr;
    QPushButton* contacts_ = nullptr;
    QPushButton* exit_ = nullptr;
};

} // namespace qm
