#pragma once

#include "device/HidBackend.h"
#include "device/HidReport.h"
#include "device/ManualResetEvent.h"

#include <QObject>
#include <QPointer>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace qm {

class TCommunication;

// Sees every report, out (true) or in (false), on the channel's worker thread.
using THidTrace = std::function<void(bool out, const THidReport& report)>;

struct TChannelOptions {
    // Notifications run on this object's thread; by default the application's main thread.
    QObject* main_context = nullptr;
    THidTrace trace;
    // Queued to the main thread when the channel could not open because another program holds the logger.
    std::function<void(TCommunication& sender)> on_in_use;
};

// The HID report channel to one logger: a worker thread that owns the open device, moves a request out in
// reports and collects a reply of known length. It knows nothing of commands.
//
// Callers hold it by shared ownership: stopping it drops the stopper's reference, and the object lives on
// until its thread has ended and no caller is inside Transfer any more.
class TCommunication : public std::enable_shared_from_this<TCommunication> {
public:
    using TNotify = std::function<void(TCommunication& sender)>;
    using TOptions = TChannelOptions;

    enum class TWait {
        Block,      // the caller's thread sleeps until the transaction ends
        PumpEvents, // the main thread keeps running its message loop, so notifications run meanwhile
    };

    // Starts the worker at once; `on_connected` is queued to the main thread once the logger has answered.
    static std::shared_ptr<TCommunication> Create(std::shared_ptr<THidBackend> backend, std::string path,
                                                  TNotify on_connected, TOptions options = {});
    ~TCommunication();

    // Asks the worker to end; it finishes the report in hand and skips the rest. Does not wait.
    void Stop();

    // One transaction: `tx_length` request bytes out of `buffer`, then `rx_length` reply bytes into it
    // from offset 0. True when every byte was exchanged. A caller that blocks the main thread must not
    // pass `on_busy`, which runs on the main thread while the worker waits for it.
    bool Transfer(uint8_t* buffer, int32_t tx_length, int32_t rx_length, TNotify on_progress = {},
                  TNotify on_busy = {}, TWait wait = TWait::Block);

    THidSystemHandle device_handle() const { return device_handle_.load(); }
    const std::string& path() const { return path_; }
    // The 16-character serial number; read it once the channel has connected.
    std::u16string usb_serial() const;

    bool ended() const { return ended_.load(); }
    // The worker has stopped touching this object and its notification context.
    bool finished() const { return finished_.load(); }
    // The channel ended because another program holds the logger.
    bool in_use() const { return in_use_.load(); }

    // Waits until every channel's thread of the process has ended; for orderly shutdown and tests.
    static bool wait_all_ended(std::chrono::milliseconds timeout);

private:
    TCommunication(std::shared_ptr<THidBackend> backend, std::string path, TNotify on_connected,
                   TOptions options);

    void run();
    bool open_device();
    void drain_input();
    void run_transaction();
    void send(TProgressTwelfths& progress);
    void receive(TProgressTwelfths& progress);
    bool write_report(const uint8_t* payload, std::size_t count);
    void report_progress(TProgressTwelfths& progress);

    void queue_to_main(std::function<void()> call);
    void run_on_main(const TNotify& notify);
    void wait_pumping_events();

    std::shared_ptr<THidBackend> backend_;
    const std::string path_;
    const TNotify on_connected_;
    QPointer<QObject> main_context_;
    const bool has_main_context_;
    const THidTrace trace_;
    const TNotify on_open_failed_;

    std::unique_ptr<THidHandle> handle_; // touched by the worker thread only
    std::atomic<THidSystemHandle> device_handle_{0};
    mutable std::mutex serial_mutex_;
    std::u16string usb_serial_;

    TManualResetEvent done_event_;
    TManualResetEvent start_event_;
    std::mutex setup_mutex_; // makes the idle test and the set-up of Transfer one step
    std::atomic<bool> stop_{false};
    std::atomic<bool> ended_{false};
    std::atomic<bool> in_use_{false};
    std::atomic<bool> finished_{false};

    // The transaction, written by the caller only while the worker waits for start_event_.
    TNotify on_progress_;
    TNotify on_busy_;
    uint8_t* buffer_ = nullptr;
    int32_t tx_length_ = 0;
    int32_t tx_pos_ = 0;
    int32_t rx_length_ = 0;
    int32_t rx_pos_ = 0;
    bool* complete_ = nullptr; // the waiting caller's result

    // Progress notifications carry the transaction they belong to; those of an ended one are dropped.
    std::atomic<uint64_t> transaction_{0};
};

// Runs the calling thread's message loop until the condition holds or the time is up; false on time-out.
// For the main thread while it waits on channels, whose notifications need the loop to run.
bool pump_until(const std::function<bool()>& condition, int timeout_ms);

} // namespace qm
