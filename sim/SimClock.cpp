/*
 * Reads the two environment variables that shape a simulation run: one swaps the program's unix
 * clock for a sped-up one, the other fixes or draws the seed of the radio noise, and each reports
 * on standard error.
 */
#include "sim/SimClock.h"

#include "device/Clock.h"

#include <QByteArray>
#include <QtGlobal>
#include <chrono>
#include <cstdio>
#include <random>

namespace qm {

bool speed_up_clock_from_environment() {
    bool ok = false;
    int speed = qEnvironmentVariableIntValue("QUELLMARK_SIM_SPEED", &ok);
    if (!ok || speed < 2)
        return false;
    if (speed > kMaxSimSpeed) {
        std::fprintf(
            stderr,
            "QUELLMARK_SIM_SPEED=%d is above %d, where the simulated radio network stops being right: "
            "running at %d\n",
            speed, kMaxSimSpeed, kMaxSimSpeed);
        speed = kMaxSimSpeed;
    }
    const int64_t start = unix_now();
    const auto begun = std::chrono::steady_clock::now();
    // The new clock counts from the real time at this call and multiplies only the steady elapsed
    // time, so at speed 60, 10 real seconds read as start + 600, and a change of the system time
    // does not make it jump.
    set_unix_clock([start, begun, speed] {
        const auto elapsed = std::chrono::steady_clock::now() - begun;
        return start + std::chrono::duration_cast<std::chrono::seconds>(elapsed * speed).count();
    });
    return true;
}

unsigned long long sim_seed_from_environment() {
    bool ok = false;
    const QByteArray text = qgetenv("QUELLMARK_SIM_SEED");
    unsigned long long seed = text.trimmed().toULongLong(&ok);
    if (!ok)
        seed = (unsigned long long)std::random_device{}() << 32 | std::random_device{}();
    std::fprintf(stderr, "simulated radio network: seed %llu (QUELLMARK_SIM_SEED=%llu repeats it)\n", seed,
                 seed);
    return seed;
}

} // namespace qm
