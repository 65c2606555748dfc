#pragma once

#include "app/MMTimer.h"
#include "device/DevInfo.h"
#include "radio/RadioFrames.h"
#include "radio/RadioNotify.h"
#include "settings/Parameters.h"

#include <QByteArray>
#include <QObject>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace qm {

class TDeviceUSB;

struct TRadioOptions {
    // Notifications run on this object's thread; by default the application's main thread.
    QObject* main_context = nullptr;
    // Tests drive the steps themselves and keep the timer's own thread out of the way.
    TMMTimer::TEvents timer_events = TMMTimer::TEvents::System;
    TPerformanceCounter counter = TPerformanceCounter::steady();
    // The time of the newest sample already kept of each radio logger (by serial), asked once as the engine
    // is made; by default the records archive's answer.
    std::function<std::map<QString, int64_t>()> kept_until{};
};

// The transport of the radio network: every 15 ms, on the timer's thread, it hands the master logger the
// broadcast, reads back what the master heard and reacts; once per wake-up period it counts the loggers
// that answered and hops frequency when fewer did. Everything for the user interface goes to the main
// thread as notifications.
//
// Start, Stop, SetChannel and the broadcast hand-over belong to the main thread; Tick, ReportStep and
// CloneStep to the timer's thread while the timer is enabled (tests call them directly).
class TRadioLogicThread {
public:
    enum class TStepProcedure { Tick, ReportStep, CloneStep };

    TRadioLogicThread(TDeviceUSB& master, TRadioOptions options);
    virtual ~TRadioLogicThread();
    TRadioLogicThread(const TRadioLogicThread&) = delete;
    TRadioLogicThread& operator=(const TRadioLogicThread&) = delete;

    // Starts the network unless it runs; true when it runs afterwards (false when RadioStart failed).
    bool Start();
    // Stops the timer and returns once a step in progress has ended, so nothing it uses goes away under
    // it. A transfer in progress stays open, to resume at the next Start.
    void Stop();
    // Only while stopped, and once the engine has started at least once.
    bool SetChannel(uint8_t channel);
    // Closes a transfer that Stop left open, so the master broadcasts again; true when none is open now.
    bool EndTransfer();

    void Tick();
    void ReportStep();
    void CloneStep();
    // What the timer calls: the step procedure in force.
    void Step();

    bool running() const { return timer_ && timer_->Enabled(); }
    TStepProcedure step_procedure() const { return step_; }
    // The master's radio fields as last read.
    const _dev_info_t& radio_info() const { return radio_info_; }
    TMMTimer& timer() { return *timer_; }

    static constexpr int32_t kInterval = 15;
    static constexpr int32_t kResolution = 1;
    static constexpr uint8_t kRetries = 8;
    static constexpr uint8_t kHopRun = 5;
    // Times a clone transfer starts its copy over before it ends as failed.
    static constexpr uint8_t kCloneReopens = 8;

protected:
    // The last step of a broadcast hand-over: the content waits for the next tick. A newer content
    // replaces one not yet taken, so the main thread never waits for a tick that may never come.
    void hand_over(const TRadioFrame& broadcast);
    virtual void Post(std::unique_ptr<TRadioNotify> notify) = 0;
    // Derived destructors call it first: no step may run once their part of the engine is gone.
    void end_timer();

    TDeviceUSB& master_;

private:
    bool control(uint8_t slot, uint8_t action);
    bool exchange(const TRadioFrame& out, uint8_t* in);
    void wakeup_period(int64_t now);
    void open_report();
    void open_clone();
    void send_first_clone_block();
    bool reopen_clone();
    void close_transfer();

    // Shared with the main thread.
    std::mutex pending_mutex_;
    std::optional<TRadioFrame> pending_;

    uint8_t hop_countdown_ = 0;
    uint8_t pings_this_period_ = 0;
    uint8_t pings_last_period_ = 0;
    int64_t period_start_ = 0;
    TRadioFrame live_{};
    uint32_t clone_length_ = 0;
    uint8_t retries_ = 0;
    std::size_t cursor_ = 0;
    std::vector<uint8_t> buffer_;
    std::optional<TParameters> settings_copy_;
    std::unique_ptr<TMMTimer> timer_;

    // Taken from the master at Start, so that the timer's thread never reads the device object.
    QByteArray clone_password_;
    uint32_t clone_start_time_ = 0;
    QByteArray clone_text_;
    _dev_info_t radio_info_{};
    TStepProcedure step_ = TStepProcedure::Tick;
    // The transfer has ended but the master has not yet accepted the command that closes it.
    bool closing_ = false;
    // Report: the last step brought no good block, so it is unknown which request the logger answers next.
    bool in_doubt_ = false;
    // Clone: the logger acknowledged the image's first block in the first step after it went out.
    bool first_block_taken_ = false;
    uint8_t reopens_ = 0;
};

} // namespace qm
