#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>

namespace qm {

// Waits for a system tray: at login the desktop's tray host may come a few seconds after the program. Qt
// docks a shown icon by itself once a host appears but tells nobody, so the wait looks twice a second until
// one is there or the time is up.
class TTrayWait : public QObject {
    Q_OBJECT
public:
    TTrayWait(std::function<bool()> available, std::chrono::milliseconds limit, QObject* parent = nullptr);

    // Says `appeared` at once when a tray is already there.
    void start();
    bool waiting() const { return timer_.isActive(); }

signals:
    void appeared();
    void gave_up();

private:
    void look();

    std::function<bool()> available_;
    std::chrono::steady_clock::time_point deadline_;
    std::chrono::milliseconds limit_;
    QTimer timer_;
};

} // namespace qm
