/*
 * Wraps a simulated logger for channel tests. The constructor plugs the logger into the link's own
 * bus and keeps the returned path. connect opens a TCommunication on that path and pumps the event
 * loop until its connected callback fires, so it must come before device or connected_device,
 * which wrap the channel in TDeviceUSB objects. Every report the channel moves is traced into the
 * shared TReportLog, whose mutex guards it between the trace and the test reading it. The
 * destructor stops the channel and pumps until every communication has ended.
 */
#include "SimLink.h"

#include "settings/Defaults.h"
#include "sim/Scenarios.h"

#include <QCoreApplication>

namespace qm::test {

void TReportLog::add(bool out, const THidReport& report) {
    std::lock_guard lock(mutex_);
    reports_.emplace_back(out, report);
}

// Returns a filtered copy in recorded order, so the caller holds no lock once it has the result;
// in works the same way for the other direction.
std::vector<THidReport> TReportLog::out() const {
    std::lock_guard lock(mutex_);
    std::vector<THidReport> result;
    for (const auto& [is_out, report] : reports_)
        if (is_out)
            result.push_back(report);
    return result;
}

std::vector<THidReport> TReportLog::in() const {
    std::lock_guard lock(mutex_);
    std::vector<THidReport> result;
    for (const auto& [is_out, report] : reports_)
        if (!is_out)
            result.push_back(report);
    return result;
}

TSimLink::TSimLink(TSimLoggerSetup setup, TSimLinkFaults faults, std::u16string serial)
    : logger(std::make_shared<TSimLogger>(std::move(setup))) {
    path = bus->plug(logger, serial.empty() ? sim_usb_serial(1) : serial, std::move(faults));
}

TSimLink::~TSimLink() {
    if (channel)
        channel->Stop();
    channel.reset();
    // Polls with a zero wait while the event loop runs, so work still queued for the stopped
    // channel can finish; it gives up after the default five seconds.
    pump_until([] { return TCommunication::wait_all_ended(std::chrono::milliseconds(0)); });
}

bool TSimLink::connect(int timeout_ms) {
    TCommunication::TOptions options;
    // The trace keeps its own copy of the shared log pointer, so the log stays valid for as long
    // as the channel keeps the trace.
    options.trace = [log = reports](bool out, const THidReport& report) {
        log->add(out, report);
    };
    // Counted through a shared counter: a notification still queued when this link is gone must not write
    // into the next one.
    const int before = *connected_calls;
    channel = TCommunication::Create(
        bus, path, [count = connected_calls](TCommunication&) { ++*count; }, options);
    // Waits for the counter to pass the value read before Create, so a notification from an
    // earlier connect cannot satisfy this one.
    return pump_until([this, before] { return *connected_calls > before; }, timeout_ms);
}

std::unique_ptr<TDeviceUSB> TSimLink::device() const {
    // Dereferences channel, so connect must have run first.
    auto device = std::make_unique<TDeviceUSB>(channel->usb_serial(), kPassword);
    device->set_channel(channel);
    return device;
}

std::unique_ptr<TDeviceUSB> TSimLink::connected_device() const {
    auto connected = device();
    // The steps stop at the first failure in connect order, and connected is set only when all
    // three succeed.
    if (!connected->Login() || !connected->ReadInfo() || !connected->ReadLog())
        return nullptr;
    connected->connected = true;
    return connected;
}

TSimLoggerSetup plain_logger() {
    TSimLoggerSetup setup;
    setup.password = kPassword;
    setup.settings = default_parameters();
    setup.log.settings(setup.settings).start(1700000000);
    std::vector<double> t(300, 5.0);
    setup.log.temperatures(t);
    return setup;
}

} // namespace qm::test
