#include "app/MMTimer.h"

#include <atomic>
#include <gtest/gtest.h>

namespace qm {
namespace {

// A timer whose counter the test moves, in microseconds, and whose ticks the test makes.
struct TimerFixture : ::testing::Test {
    std::atomic<int64_t> us{0};
    TMMTimer timer{TPerformanceCounter{[this] { return us.load(); }, 1'000'000}, TMMTimer::TEvents::Manual};
    int calls = 0;

    void SetUp() override {
        timer.SetInterval(15);
        timer.SetResolution(1);
        timer.SetOnMMTimer([this](TMMTimer&) { ++calls; });
        timer.SetEnabled(true);
    }

    // Moves the counter on and ticks; true when the callback ran.
    bool tick_after(int64_t microseconds) {
        const int before = calls;
        us += microseconds;
        timer.MMTimerCallbackProc();
        return calls > before;
    }
};

TEST_F(TimerFixture, AcceptsATickOnceIntervalLessResolutionHasPassed) {
    EXPECT_TRUE(tick_after(15'000));
    EXPECT_TRUE(tick_after(14'000));
    EXPECT_FALSE(tick_after(13'999));
    // Measured from the dropped tick, not from the last accepted one.
    EXPECT_FALSE(tick_after(13'000));
    EXPECT_TRUE(tick_after(14'000));
}

TEST_F(TimerFixture, AVeryLateTickIsAccepted) {
    EXPECT_TRUE(tick_after(int64_t(3) * 24 * 3600 * 1'000'000)); // three days of a suspended laptop
    EXPECT_TRUE(tick_after(int64_t(40) * 60 * 1'000'000));
}

TEST_F(TimerFixture, EnabledOnlyGatesTheCallback) {
    timer.SetEnabled(false);
    EXPECT_FALSE(tick_after(15'000));
    EXPECT_FALSE(tick_after(15'000));
    timer.SetEnabled(true);
    EXPECT_TRUE(tick_after(15'000));
}

TEST_F(TimerFixture, NegativeValuesAreStoredAsZero) {
    timer.SetInterval(-5);
    timer.SetResolution(-1);
    EXPECT_EQ(timer.Interval(), 0);
    EXPECT_EQ(timer.Resolution(), 0);
    EXPECT_EQ(timer.Type(), TimerEventType::etPeriodic);
    EXPECT_TRUE(tick_after(0));
}

TEST_F(TimerFixture, StartingAlwaysArmsAPeriodicEvent) {
    timer.SetType(TimerEventType::etOneShot);
    EXPECT_EQ(timer.Type(), TimerEventType::etPeriodic);
    EXPECT_EQ(timer.event_id(), 0u); // driven by hand: no system event, and destruction has none to stop
}

TEST(MMTimer, SystemEventCallsBackOnItsOwnThreadUntilDestroyed) {
    std::atomic<int> calls{0};
    std::atomic<bool> off_main{true};
    const auto main_thread = std::this_thread::get_id();
    std::mutex mutex;
    std::condition_variable enough;
    {
        TMMTimer timer;
        timer.SetInterval(2);
        EXPECT_NE(timer.event_id(), 0u);
        timer.SetOnMMTimer([&](TMMTimer&) {
            off_main = off_main && std::this_thread::get_id() != main_thread;
            std::lock_guard lock(mutex);
            ++calls;
            enough.notify_all();
        });
        timer.SetEnabled(true);
        std::unique_lock lock(mutex);
        EXPECT_TRUE(enough.wait_for(lock, std::chrono::seconds(5), [&] { return calls >= 3; }));
        lock.unlock();
    }
    EXPECT_TRUE(off_main);
}

} // namespace
} // namespace qm
