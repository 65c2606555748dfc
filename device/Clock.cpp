/*
 * Returns the current Unix time in seconds, from an installed function if one is set or else from
 * the system clock; reading and replacing share one mutex, so a swap from another thread never
 * overlaps a read.
 */
#include "device/Clock.h"

#include <chrono>
#include <mutex>

namespace qm {
namespace {

std::mutex& clock_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::function<int64_t()>& clock_override() {
    static std::function<int64_t()> clock;
    return clock;
}

} // namespace

int64_t unix_now() {
    {
        std::lock_guard lock(clock_mutex());
        // The override runs while the mutex is held, so it must not call unix_now or
        // set_unix_clock itself, or the thread deadlocks.
        if (clock_override())
            return clock_override()();
    }
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

void set_unix_clock(std::function<int64_t()> clock) {
    std::lock_guard lock(clock_mutex());
    clock_override() = std::move(clock);
}

} // namespace qm
