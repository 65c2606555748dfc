#pragma once

#include "device/Communication.h"
#include "device/DeviceUSB.h"
#include "sim/SimBus.h"

#include <QByteArray>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace qm::test {

inline const QByteArray kPassword = "582947";

// Runs the main thread's message loop until the condition holds; five seconds unless said otherwise.
inline bool pump_until(const std::function<bool()>& condition, int timeout_ms = 5000) {
    return qm::pump_until(condition, timeout_ms);
}

// Every report a channel moved, in order, as the trace sees them.
class TReportLog {
public:
    void add(bool out, const THidReport& report);
    std::vector<THidReport> out() const;
    std::vector<THidReport> in() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<bool, THidReport>> reports_;
};

// A simulated logger on its own bus with an open, connected channel to it.
class TSimLink {
public:
    explicit TSimLink(TSimLoggerSetup setup, TSimLinkFaults faults = {}, std::u16string serial = {});
    ~TSimLink();

    // Opens the channel and waits for it to connect; false when it never does.
    bool connect(int timeout_ms = 5000);
    // A device object on the connected channel.
    std::unique_ptr<TDeviceUSB> device() const;
    // A device object as the connect sequence leaves it: logged in, information and log read, connected.
    // Nothing when any step fails.
    std::unique_ptr<TDeviceUSB> connected_device() const;

    std::shared_ptr<TSimBus> bus = std::make_shared<TSimBus>();
    std::shared_ptr<TSimLogger> logger;
    std::string path;
    std::shared_ptr<TCommunication> channel;
    std::shared_ptr<TReportLog> reports = std::make_shared<TReportLog>();
    std::shared_ptr<int> connected_calls = std::make_shared<int>(0);
};

// A logger with default settings and a few trips' worth of log, for channel tests.
TSimLoggerSetup plain_logger();

} // namespace qm::test
