#include "sim/SimClock.h"

#include "device/Clock.h"

#include <QtGlobal>
#include <chrono>

namespace qm {

bool speed_up_clock_from_environment() {
    bool ok = false;
    const int speed = qEnvironmentVariableIntValue("QUELLMARK_SIM_SPEED", &ok);
    if (!ok || speed < 2 || speed > 3600)
        return false;
    const int64_t start = unix_now();
    const auto begun = std::chrono::steady_clock::now();
    set_unix_clock([start, begun, speed] {
        const auto elapsed = std::chrono::steady_clock::now() - begun;
        return start + std::chrono::duration_cast<std::chrono::seconds>(elapsed * speed).count();
    });
    return true;
}

} // namespace qm
