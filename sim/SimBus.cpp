/*
 * Simulates a USB HID bus of loggers for the HID layer. plug registers a port and tells the
 * listener, enumerate and open expose it, and each open handle turns written request reports into
 * replies from the port's TSimLogger. Replies are cut into input reports whose delivery times come
 * from the port's TSimLinkFaults, and they are copied to every handle open on the port, where
 * read_timeout waits for them. Unplugging, by call or by a handle's pull-out fault, marks the port
 * gone, wakes its readers and reports each removed handle. A handle's own mutex is only ever taken
 * last.
 */
#include "sim/SimBus.h"

#include "device/HidReport.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <thread>

namespace qm {

using TSteadyClock = std::chrono::steady_clock;

class TSimHandle;

// State that one plugged device shares with every handle open on it. The fields from mutex on are
// guarded by it; path, serial, logger and faults are set before the port is published and are only
// read afterwards.
struct TSimBus::TPort {
    std::string path;
    std::u16string serial;
    std::shared_ptr<TSimLogger> logger;
    TSimLinkFaults faults;

    std::mutex mutex;
    bool plugged = true;
    // Counts reply bytes across all handles, for the silence fault's budget.
    std::size_t reply_bytes_sent = 0;
    // Counts the reports read by any handle, for the pull-out fault.
    std::size_t reports_delivered = 0;
    uint8_t refused_code = 0;
    // How many more requests starting with refused_code write will reject.
    int refusals = 0;
    bool locked = false; // a program holds the logger
    // Lets the late-reply fault fire only once per port.
    bool late_reply_done = false;
    // Raw pointers added by each handle's constructor and removed by its destructor, so the list
    // holds exactly the live handles.
    std::vector<TSimHandle*> handles;
};

// One opened simulated device. Replies are produced when a request report is written and wait in the
// handle's queue, each report with the moment the link delivers it.
class TSimHandle : public THidHandle {
public:
    TSimHandle(std::shared_ptr<TSimBus::TPort> port, THidSystemHandle handle, bool locking,
               std::function<void()> on_unplug)
        : port_(std::move(port))
        , handle_(handle)
        , locking_(locking)
        , on_unplug_(std::move(on_unplug)) {
        std::lock_guard lock(port_->mutex);
        // Registered under the port lock, so a reply being broadcast either reaches this handle
        // whole or not at all.
        port_->handles.push_back(this);
    }

    ~TSimHandle() override {
        std::lock_guard lock(port_->mutex);
        std::erase(port_->handles, this);
        // Only the handle that claimed the port releases it; unlocked handles leave the lock
        // alone.
        if (locking_)
            port_->locked = false;
    }

    int write(const uint8_t* data, std::size_t length) override {
        // A wrong report size, an unplugged port or a refused request fails before the logger sees
        // anything.
        if (length != kReportSize || !plugged() || refused(data))
            return -1;
        pace_until(next_out_);
        // data[1] is the payload count, capped at the report's payload size; the payload starts at
        // data[2].
        const std::size_t count = std::min<std::size_t>(data[1], kReportPayload);
        // The reply is produced on the writer's thread and queued before write returns.
        std::vector<uint8_t> reply = port_->logger->receive(std::span(data + 2, count));
        queue_reply(std::move(reply));
        // If the port was unplugged while the logger answered, write fails even though the reply
        // was queued.
        return plugged() ? int(kReportSize) : -1;
    }

    int read_timeout(uint8_t* data, std::size_t length, int milliseconds) override {
        const auto deadline = TSteadyClock::now() + std::chrono::milliseconds(milliseconds);
        std::unique_lock lock(mutex_);
        for (;;) {
            // Checked before the queue, so once the port is unplugged no waiting report is read.
            if (unplugged_)
                return -1;
            const auto now = TSteadyClock::now();
            if (!queue_.empty() && queue_.front().ready <= now)
                break;
            if (now >= deadline)
                return 0;
            // Sleeps until the deadline or until the front report is ready, whichever comes first;
            // enqueue and unplugged also wake it.
            const auto wake = queue_.empty() ? deadline : std::min(deadline, queue_.front().ready);
            changed_.wait_until(lock, wake);
        }
        const THidReport report = queue_.front().report;
        queue_.pop_front();
        // Released before delivered, because a pull-out leads to raise_removed, which calls
        // unplugged on this handle and takes this same mutex.
        lock.unlock();
        std::copy_n(report.begin(), std::min(length, report.size()), data);
        delivered();
        // Returns the number of bytes copied, at most length.
        return int(std::min(length, report.size()));
    }

    bool serial_number(std::u16string& serial, std::size_t max_chars) override {
        serial = port_->serial.substr(0, max_chars);
        return true;
    }

    THidSystemHandle system_handle() const override { return handle_; }

    void unplugged() {
        {
            std::lock_guard lock(mutex_);
            unplugged_ = true;
        }
        changed_.notify_all();
    }

private:
    struct TQueued {
        THidReport report;
        TSteadyClock::time_point ready;
    };

    bool refused(const uint8_t* data) {
        std::lock_guard lock(port_->mutex);
        // Empty requests (count 0) are never refused, and the code is matched against the first
        // payload byte.
        if (port_->refusals == 0 || data[1] == 0 || data[2] != port_->refused_code)
            return false;
        --port_->refusals;
        return true;
    }

    bool plugged() const {
        std::lock_guard lock(port_->mutex);
        return port_->plugged;
    }

    // With a paced link, each report takes the next free slot of its direction.
    TSteadyClock::time_point take_slot(TSteadyClock::time_point& next) {
        const auto pace = port_->faults.pace;
        const auto now = TSteadyClock::now();
        if (pace.count() == 0)
            return now;
        // With a 1 ms pace, two reports at the same now T get slots T+1 ms and T+2 ms; after a
        // pause longer than the pace, the next slot is again now + 1 ms.
        next = std::max(next, now) + pace;
        return next;
    }

    void pace_until(TSteadyClock::time_point& next) {
        // Requests take their slots from next_out_ and replies from next_in_, so the two
        // directions are paced independently.
        if (port_->faults.pace.count() != 0)
            std::this_thread::sleep_until(take_slot(next));
    }

    void queue_reply(std::vector<uint8_t> reply) {
        const TSimLinkFaults& faults = port_->faults;
        // The shortfall drops that many bytes from the end: 10 bytes with a shortfall of 3 leave
        // 7, and a shortfall larger than the reply leaves none.
        reply.resize(reply.size() - std::min(reply.size(), faults.reply_shortfall));
        {
            std::lock_guard lock(port_->mutex);
            if (faults.silence_after_bytes) {
                // The budget is what is left of silence_after_bytes: with 100 allowed and 90
                // already sent, at most 10 more go out, and once the total is reached every reply
                // is empty.
                const std::size_t budget = *faults.silence_after_bytes -
                                           std::min(*faults.silence_after_bytes, port_->reply_bytes_sent);
                reply.resize(std::min(reply.size(), budget));
            }
            port_->reply_bytes_sent += reply.size();
        }
        std::size_t pos = 0;
        std::size_t chunk_index = 0;
        std::optional<std::size_t> late_after;
        {
            std::lock_guard lock(port_->mutex);
            // Fires only for the first reply on the port that is longer than the threshold.
            if (faults.late_reply_after_bytes && !port_->late_reply_done &&
                reply.size() > *faults.late_reply_after_bytes) {
                late_after = faults.late_reply_after_bytes;
                port_->late_reply_done = true;
            }
        }
        std::vector<TQueued> reports;
        {
            std::lock_guard lock(mutex_);
            while (pos < reply.size()) {
                std::size_t n = kReportPayload;
                if (!faults.reply_chunks.empty())
                    n = std::size_t(
                        std::clamp(faults.reply_chunks[chunk_index++ % faults.reply_chunks.size()], 1, 62));
                n = std::min(n, reply.size() - pos);
                THidReport report{};
                report[0] = kReportId;
                // The overlong fault claims 0xFF bytes, whatever the chunk holds.
                report[1] = faults.overlong_count ? 0xFF : uint8_t(n);
                std::copy_n(reply.begin() + std::ptrdiff_t(pos), n, report.begin() + 2);
                pos += n;
                // Padding fills the rest of the last report with 0xA5 and claims a full payload,
                // except under the overlong fault, whose count already claims more.
                if (pos == reply.size() && faults.pad_last_report && !faults.overlong_count) {
                    for (std::size_t i = n; i < kReportPayload; ++i)
                        report[2 + i] = 0xA5;
                    report[1] = uint8_t(kReportPayload);
                }
                TSteadyClock::time_point ready = take_slot(next_in_);
                // Each report whose end lies past the threshold gets late_pause added to its slot,
                // and next_in_ is moved up to it so later slots start after the delay.
                if (late_after && pos > *late_after) {
                    ready += faults.late_pause;
                    next_in_ = std::max(next_in_, ready);
                }
                reports.push_back({report, ready});
            }
        }
        // hidraw hands every input report to every open file of the node.
        std::lock_guard lock(port_->mutex);
        for (TSimHandle* handle : port_->handles)
            handle->enqueue(reports);
    }

    void enqueue(const std::vector<TQueued>& reports) {
        {
            std::lock_guard lock(mutex_);
            queue_.insert(queue_.end(), reports.begin(), reports.end());
        }
        changed_.notify_all();
    }

    void delivered() {
        bool pull_out = false;
        {
            std::lock_guard lock(port_->mutex);
            ++port_->reports_delivered;
            // The count is shared by all handles, so the pull-out comes after that many reports in
            // total.
            pull_out = port_->faults.unplug_after_reports &&
                       port_->reports_delivered >= *port_->faults.unplug_after_reports;
        }
        if (pull_out)
            on_unplug_();
    }

    std::shared_ptr<TSimBus::TPort> port_;
    THidSystemHandle handle_;
    const bool locking_;
    std::function<void()> on_unplug_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<TQueued> queue_;
    bool unplugged_ = false;
    // These start at the clock's epoch, so the first take_slot counts from the current time.
    TSteadyClock::time_point next_out_{};
    TSteadyClock::time_point next_in_{};
};

TSimBus::TSimBus() = default;
TSimBus::~TSimBus() = default;

std::string TSimBus::plug(std::shared_ptr<TSimLogger> logger, std::u16string usb_serial,
                          TSimLinkFaults faults) {
    auto port = std::make_shared<TPort>();
    port->serial = std::move(usb_serial);
    port->logger = std::move(logger);
    port->faults = std::move(faults);
    TListener listener;
    {
        std::lock_guard lock(mutex_);
        // Paths are numbered in plugging order and never reused, so a stale path cannot name a
        // later device.
        port->path = "sim:" + std::to_string(next_port_++);
        ports_.push_back(port);
        // The listener is copied under the lock and called outside it, so a callback can call back
        // into the bus without blocking on mutex_.
        listener = listener_;
    }
    if (listener.arrived)
        listener.arrived({port->path, kLoggerVendorId, kLoggerProductId, port->serial});
    return port->path;
}

void TSimBus::unplug(const std::string& path) {
    std::shared_ptr<TPort> port;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(ports_.begin(), ports_.end(), [&](const auto& p) { return p->path == path; });
        // Unknown or already removed paths are ignored.
        if (it == ports_.end())
            return;
        port = *it;
        ports_.erase(it);
    }
    raise_removed(port);
}

void TSimBus::raise_removed(const std::shared_ptr<TPort>& port) {
    std::vector<THidSystemHandle> handles;
    {
        std::lock_guard lock(port->mutex);
        // A second unplug of the same port, such as a pull-out after an unplug call, reports
        // nothing again.
        if (!port->plugged)
            return;
        port->plugged = false;
        for (TSimHandle* handle : port->handles) {
            handle->unplugged();
            // Only open handles are reported as removed; a port with none open raises no removed
            // callback.
            handles.push_back(handle->system_handle());
        }
    }
    TListener listener;
    {
        std::lock_guard lock(mutex_);
        listener = listener_;
    }
    if (listener.removed)
        for (THidSystemHandle handle : handles)
            listener.removed(handle);
}

// Refuses the next `count` requests whose first payload byte is `code` on that port. An unknown
// path changes nothing, and a new call replaces any refusals still left.
void TSimBus::refuse_next(const std::string& path, uint8_t code, int count) {
    std::lock_guard lock(mutex_);
    for (const auto& port : ports_)
        if (port->path == path) {
            std::lock_guard port_lock(port->mutex);
            port->refused_code = code;
            port->refusals = count;
        }
}

std::shared_ptr<TSimLogger> TSimBus::logger(const std::string& path) const {
    std::lock_guard lock(mutex_);
    for (const auto& port : ports_)
        if (port->path == path)
            return port->logger;
    return nullptr;
}

std::vector<std::string> TSimBus::paths() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> result;
    for (const auto& port : ports_)
        result.push_back(port->path);
    return result;
}

std::vector<THidDeviceInfo> TSimBus::enumerate(uint16_t vendor_id, uint16_t product_id) {
    std::lock_guard lock(mutex_);
    std::vector<THidDeviceInfo> result;
    // A zero id matches any, so enumerate(0, 0) lists every port.
    if ((vendor_id == 0 || vendor_id == kLoggerVendorId) &&
        (product_id == 0 || product_id == kLoggerProductId))
        for (const auto& port : ports_)
            result.push_back({port->path, kLoggerVendorId, kLoggerProductId, port->serial});
    return result;
}

std::unique_ptr<THidHandle> TSimBus::open(const std::string& path, THidOpenFailure* failure) {
    return open_port(path, true, failure);
}

std::unique_ptr<THidHandle> TSimBus::open_unlocked(const std::string& path) {
    return open_port(path, false, nullptr);
}

std::unique_ptr<THidHandle> TSimBus::open_port(const std::string& path, bool locking,
                                               THidOpenFailure* failure) {
    std::shared_ptr<TPort> port;
    THidSystemHandle handle = 0;
    {
        std::lock_guard lock(mutex_);
        for (const auto& p : ports_)
            if (p->path == path)
                port = p;
        if (!port) {
            if (failure != nullptr)
                *failure = THidOpenFailure::Unavailable;
            return nullptr;
        }
        // The handle number is taken before the lock check, so an open refused as InUse still uses
        // one up.
        handle = next_handle_++;
    }
    if (locking) {
        std::lock_guard lock(port->mutex);
        // Only locking opens contend: a second locking open fails with InUse until the first such
        // handle is destroyed, while open_unlocked succeeds on any present port.
        if (port->locked) {
            if (failure != nullptr)
                *failure = THidOpenFailure::InUse;
            return nullptr;
        }
        port->locked = true;
    }
    // A handle's pull-out fault unplugs the port on the worker's thread, as a real unplug would strike.
    std::weak_ptr<TPort> weak = port;
    // The closure holds only a weak reference, so it never keeps a removed port alive. It reaches
    // the bus through this, so handles must not outlive the bus.
    return std::make_unique<TSimHandle>(port, handle, locking, [this, weak] {
        if (auto p = weak.lock()) {
            {
                std::lock_guard lock(mutex_);
                // Erasing a port that unplug already removed does nothing, and raise_removed then
                // returns at once because the port is no longer plugged.
                std::erase(ports_, p);
            }
            raise_removed(p);
        }
    });
}

void TSimBus::set_listener(TListener listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

} // namespace qm
