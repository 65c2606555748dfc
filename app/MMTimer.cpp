#include "app/MMTimer.h"

#include <algorithm>
#include <chrono>

namespace qm {
namespace {

uint32_t next_event_id() {
    static std::atomic<uint32_t> last{0};
    uint32_t id = ++last;
    return id != 0 ? id : ++last;
}

} // namespace

TPerformanceCounter TPerformanceCounter::steady() {
    return {[] {
                return int64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
            },
            1'000'000'000};
}

TMMTimer::TMMTimer(TPerformanceCounter counter, TEvents events)
    : counter_(std::move(counter))
    , events_(events) {
    previous_tick_ = counter_.now();
    std::lock_guard lock(event_mutex_);
    event_id_ = StartTimer();
}

TMMTimer::~TMMTimer() {
    StopTimer();
}

void TMMTimer::SetOnMMTimer(TNotify notify) {
    std::lock_guard lock(callback_mutex_);
    on_mm_timer_ = std::move(notify);
}

void TMMTimer::SetInterval(int32_t milliseconds) {
    StopTimer();
    interval_ = std::max(milliseconds, 0);
    restart();
}

void TMMTimer::SetResolution(int32_t milliseconds) {
    StopTimer();
    resolution_ = std::max(milliseconds, 0);
    restart();
}

void TMMTimer::SetType(TimerEventType type) {
    StopTimer();
    type_ = type;
    restart();
}

void TMMTimer::restart() {
    std::lock_guard lock(event_mutex_);
    event_id_ = StartTimer();
}

void TMMTimer::WaitForCallback() {
    std::lock_guard lock(callback_mutex_);
}

uint32_t TMMTimer::event_id() const {
    std::lock_guard lock(event_mutex_);
    return event_id_;
}

// Called with event_mutex_ held.
uint32_t TMMTimer::StartTimer() {
    // Starting always arms a periodic event; a one-shot event has no user.
    type_ = TimerEventType::etPeriodic;
    const int32_t interval = interval_.load();
    // A zero delay is refused, like a system timer asked for one.
    if (events_ == TEvents::Manual || interval <= 0)
        return 0;
    const uint32_t id = next_event_id();
    stop_event_ = false;
    event_thread_ = std::thread([this, interval, id] { run_events(interval, id); });
    return id;
}

void TMMTimer::StopTimer() {
    std::thread ending;
    {
        std::lock_guard lock(event_mutex_);
        if (event_id_ == 0)
            return;
        stop_event_ = true;
        event_id_ = 0;
        ending = std::move(event_thread_);
    }
    event_changed_.notify_all();
    if (ending.joinable())
        ending.join(); // also waits for a callback in progress
}

void TMMTimer::run_events(int32_t interval_ms, uint32_t) {
    using TClock = std::chrono::steady_clock;
    const auto interval = std::chrono::milliseconds(interval_ms);
    auto next = TClock::now() + interval;
    for (;;) {
        {
            std::unique_lock lock(event_mutex_);
            if (event_changed_.wait_until(lock, next, [this] { return stop_event_; }))
                return;
        }
        MMTimerCallbackProc();
        // A callback that overran its period is followed at once by one tick, not by a burst of them.
        next = std::max(next + interval, TClock::now());
    }
}

void TMMTimer::MMTimerCallbackProc() {
    const int64_t now = counter_.now();
    const int64_t elapsed = now - previous_tick_;
    previous_tick_ = now;
    // The product in 128 bits and the comparison in 64: a tick that comes hours late would overflow the
    // product or wrap a 32-bit difference and be dropped instead of accepted.
    const auto elapsed_us = int64_t(__int128(elapsed) * 1'000'000 / counter_.frequency);
    if (int64_t(interval_.load()) * 1000 - elapsed_us > int64_t(resolution_.load()) * 1000)
        return;
    std::lock_guard lock(callback_mutex_);
    if (enabled_.load() && on_mm_timer_)
        on_mm_timer_(*this);
}

} // namespace qm
