#pragma once

#include "device/DevInfo.h"
#include "settings/Parameters.h"
#include "sim/LogImageBuilder.h"
#include "sim/SimRadio.h"

#include <QByteArray>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace qm {

// What a simulated logger is when it leaves the factory, or a scenario puts it in a given state.
struct TSimLoggerSetup {
    QByteArray name = "0042"; // the four-character serial text
    uint8_t fw_major = 4;
    uint8_t fw_minor = 0;
    uint16_t fw_build = 618;
    uint8_t hardware = kHardwareExternalSensor;
    QByteArray password; // six ASCII digits
    uint32_t resource_since = 0;
    int16_t battery_level = 192;   // 75 %
    int16_t battery_voltage = 768; // 3.00 V
    uint8_t monitor_state = MONITOR_RESET;
    uint8_t status = STATUS_RESET;
    uint8_t end_reason = END_REBOOT;
    uint32_t start_time = 0;
    TParameters settings{};
    TLogImageBuilder log; // the records already in the logger's memory
    std::size_t memory_capacity = 128 * 1024;
    // The radio loggers a master hears; none for a logger without a radio.
    std::shared_ptr<TSimRadioNetwork> radio;
};

// The logger's firmware as the program sees it: takes the request stream apart by command code and
// answers each command with exactly the bytes a logger sends. Its log grows as settings and texts are
// written and trips are started, and a running trip logs one point per period of the program's clock.
// Thread-safe: a channel's worker feeds it while tests and scenarios look at it.
class TSimLogger {
public:
    explicit TSimLogger(TSimLoggerSetup setup);

    // Takes request bytes; returns the reply bytes of every command that they complete.
    std::vector<uint8_t> receive(std::span<const uint8_t> bytes);

    _dev_info_t info() const;
    std::vector<uint8_t> log_image() const;
    TParameters settings() const;
    QByteArray password() const;
    bool owner() const;
    // Every complete request frame received, in order.
    std::vector<std::vector<uint8_t>> frames() const;

private:
    void execute(std::span<const uint8_t> frame, std::vector<uint8_t>& reply);
    void catch_up(int64_t now);
    TIdentityBlock identity() const;
    std::vector<uint8_t> image() const;
    _dev_info_t make_info(int64_t now) const;
    bool log_full(std::size_t more) const;

    mutable std::mutex mutex_;
    TSimLoggerSetup state_;
    bool owner_ = false;
    std::vector<uint8_t> pending_;
    std::vector<std::vector<uint8_t>> frames_;
    uint32_t reported_log_size_ = 0; // the log_size of the last information record sent

    // The running trip: its first point's time and how many points it holds.
    bool measuring_ = false;
    int64_t trip_first_point_ = 0;
    int64_t trip_points_ = 0;
};

} // namespace qm
