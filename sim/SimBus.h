#pragma once

#include "device/HidBackend.h"
#include "sim/SimLogger.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qm {

// Ways a simulated link misbehaves, switched on per logger.
struct TSimLinkFaults {
    // The logger goes silent once it has sent this many reply bytes in all.
    std::optional<std::size_t> silence_after_bytes;
    // Every reply is sent this many bytes short.
    std::size_t reply_shortfall = 0;
    // Reply reports carry a count byte of 0xFF, beyond the 62 payload bytes a report holds.
    bool overlong_count = false;
    // Once, in the first reply longer than this many bytes, the reports after them come `late_pause` later,
    // beyond the channel's read time-out.
    std::optional<std::size_t> late_reply_after_bytes;
    std::chrono::milliseconds late_pause{700};
    // Payload sizes of the reports a reply is cut into, used in turn; empty means 62 each.
    std::vector<int> reply_chunks;
    // The last report of a reply is filled up to 62 bytes with stray bytes.
    bool pad_last_report = false;
    // The logger is pulled out after delivering this many input reports.
    std::optional<std::size_t> unplug_after_reports;
    // One report per this interval in each direction; 1 ms is a full-speed USB link.
    std::chrono::microseconds pace{0};
};

// A USB bus of simulated loggers behind the same seam as the real one.
class TSimBus : public THidBackend {
public:
    TSimBus();
    ~TSimBus() override;

    // Plugs a logger in and raises its arrival; returns its device path.
    std::string plug(std::shared_ptr<TSimLogger> logger, std::u16string usb_serial,
                     TSimLinkFaults faults = {});
    // Pulls a logger out; every device opened on it fails from now on and its removal is raised.
    void unplug(const std::string& path);

    // The next `count` request reports that begin with this command code fail to go out, as a write to a
    // logger that is busy elsewhere does.
    void refuse_next(const std::string& path, uint8_t code, int count);

    std::shared_ptr<TSimLogger> logger(const std::string& path) const;
    std::vector<std::string> paths() const;

    std::vector<THidDeviceInfo> enumerate(uint16_t vendor_id, uint16_t product_id) override;
    std::unique_ptr<THidHandle> open(const std::string& path, THidOpenFailure* failure) override;
    // Opens a logger without taking its lock, as a program that knows nothing of it would: the handle gets
    // a copy of every input report, as every open file of a hidraw node does.
    std::unique_ptr<THidHandle> open_unlocked(const std::string& path);
    void set_listener(TListener listener) override;

    struct TPort;

private:
    void raise_removed(const std::shared_ptr<TPort>& port);
    std::unique_ptr<THidHandle> open_port(const std::string& path, bool locking, THidOpenFailure* failure);

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<TPort>> ports_;
    TListener listener_;
    int next_port_ = 0;
    THidSystemHandle next_handle_ = 1;
};

} // namespace qm
