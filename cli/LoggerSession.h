#pragma once

#include "CliContext.h"
#include "device/DeviceUSB.h"
#include "device/HidBackend.h"

#include <QCommandLineOption>
#include <atomic>
#include <QString>
#include <memory>
#include <vector>

namespace qm {

// The bus of the command line's options: the USB bus, or the simulated loggers of a scenario (whose later
// steps run from the message loop).
std::shared_ptr<THidBackend> open_bus(const TCliContext& context);

// One logger reached through the bus of the command line's options: found, opened, and asked.
class TLoggerSession {
public:
    explicit TLoggerSession(const TCliContext& context);
    ~TLoggerSession();

    // The loggers on the bus.
    std::vector<THidDeviceInfo> loggers(QString* error);

    // Picks the logger (--device, or the only one attached) and waits for its channel to connect.
    bool open(QString* error);
    TDeviceUSB& device() { return *device_; }

    // The start of the connect sequence: Login with the held password, then ReadInfo.
    bool login(QString* error);
    // Login as owner: fails with a clear message when the logger keeps the program in client mode.
    bool login_as_owner(QString* error);
    // ReadLog, with a progress bar on a terminal. A logger without a log is not an error here.
    bool read_log(QString* error);
    // The whole connect sequence: Login, ReadInfo, ReadLog.
    bool connect(QString* error);

    // Sets the flag, on the main thread, when the opened logger is pulled out; until the session ends.
    void watch_removal(std::shared_ptr<std::atomic<bool>> pulled_out);

private:
    const TCliContext& context_;
    std::shared_ptr<THidBackend> backend_;
    std::unique_ptr<TDeviceUSB> device_;
};

class TPasswordInput;

// Commands that need owner mode log in with the held password unless this asks for another one.
QCommandLineOption ask_password_option();
// Logs in as owner, with a password read from --password-fd or the terminal when `ask`, else with the
// password held for new loggers.
bool login_owner(TLoggerSession& session, TPasswordInput& input, bool ask, QString* error);

} // namespace qm
