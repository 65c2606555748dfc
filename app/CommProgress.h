#pragma once

#include "device/Communication.h"

#include <QWidget>

namespace qm {

// A ring that fills clockwise from the top as a value moves through its range.
class TCircularProgress : public QWidget {
    Q_OBJECT
public:
    explicit TCircularProgress(QWidget* parent = nullptr);

    int minimum = 1;
    int maximum = 13;
    int position() const { return position_; }
    void set_position(int position);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int position_ = 1;
};

// The small window shown while a log is read: borderless, 76 × 76, centred on the desktop.
class TCommFrm : public QWidget {
    Q_OBJECT
public:
    explicit TCommFrm(QWidget* parent = nullptr);

    // ReadLog's two notifications: a twelfth further, and show-or-close around the transfer.
    void Step();
    void Toggle();
    TCommunication::TNotify step_notify();
    TCommunication::TNotify toggle_notify();

    TCircularProgress* indicator() const { return indicator_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TCircularProgress* indicator_;
};

} // namespace qm
