#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace qm {

enum class TimerEventType { etOneShot = 0, etPeriodic = 1 };

// A monotonic high-resolution counter and its ticks per second: the timer measures every tick with it.
struct TPerformanceCounter {
    std::function<int64_t()> now;
    int64_t frequency = 1;

    // std::chrono::steady_clock in nanoseconds.
    static TPerformanceCounter steady();
};

// A periodic millisecond timer whose callback runs on a thread of its own. It measures the time between
// two ticks and drops a tick that comes more than `Resolution` ms early; `Enabled` only gates the callback,
// the periodic event runs from construction to destruction.
class TMMTimer {
public:
    using TNotify = std::function<void(TMMTimer& sender)>;

    // Where the ticks come from: a thread of the timer's own, or nobody but whoever calls
    // MMTimerCallbackProc (tests driving the tick rule with a set counter).
    enum class TEvents { System, Manual };

    explicit TMMTimer(TPerformanceCounter counter = TPerformanceCounter::steady(),
                      TEvents events = TEvents::System);
    // Stops the periodic event and waits for a callback in progress.
    ~TMMTimer();
    TMMTimer(const TMMTimer&) = delete;
    TMMTimer& operator=(const TMMTimer&) = delete;

    // Waits for a callback in progress before it replaces the callback; never call it from the callback.
    void SetOnMMTimer(TNotify notify);

    // Each restarts the periodic event; a negative value is stored as 0. Never call them from the callback.
    void SetInterval(int32_t milliseconds);
    void SetResolution(int32_t milliseconds);
    void SetType(TimerEventType type);
    int32_t Interval() const { return interval_.load(); }
    int32_t Resolution() const { return resolution_.load(); }
    TimerEventType Type() const { return type_.load(); }

    // A plain store, as cheap as the callback's read of it.
    void SetEnabled(bool enabled) { enabled_.store(enabled); }
    bool Enabled() const { return enabled_.load(); }

    // Returns once a callback that is running has returned. Every callback that starts afterwards sees the
    // `Enabled` stored before the call, so `SetEnabled(false)` and then this mean no callback runs from now.
    void WaitForCallback();

    // The identifier of the running periodic event, 0 when none runs.
    uint32_t event_id() const;

    // The tick procedure: the periodic event calls it; tests call it after moving their counter.
    void MMTimerCallbackProc();

private:
    uint32_t StartTimer();
    void StopTimer();
    void restart();
    void run_events(int32_t interval_ms, uint32_t id);

    const TPerformanceCounter counter_;
    const TEvents events_;
    std::atomic<int32_t> interval_{10};
    std::atomic<int32_t> resolution_{0};
    std::atomic<bool> enabled_{false};
    std::atomic<TimerEventType> type_{TimerEventType::etPeriodic};
    int64_t previous_tick_ = 0; // written by the ticking thread only

    std::mutex callback_mutex_; // held while a tick runs
    TNotify on_mm_timer_;

    mutable std::mutex event_mutex_;
    std::condition_variable event_changed_;
    bool stop_event_ = false;
    uint32_t event_id_ = 0;
    std::thread event_thread_;
};

} // namespace qm
