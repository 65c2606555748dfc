// The millisecond timer driving the radio engine on the simulated network, as the radio window runs it:
// how evenly the accepted ticks come, how long a step takes on the wall clock (with the USB link's pace,
// mostly waiting for replies), and how much of the timer thread's CPU one engine step takes.
#include "BenchMain.h"
#include "app/MMTimer.h"
#include "device/Communication.h"
#include "device/DeviceUSB.h"
#include "radio/RadioLogic.h"
#include "sim/Scenarios.h"

#include <QCoreApplication>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <ctime>
#include <mutex>

namespace qm {
namespace {

int64_t thread_cpu_ns() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

int64_t steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void BM_RadioEngineOnTheTimer(benchmark::State& state) {
    const QByteArray password = "582947";
    auto bus = std::make_shared<TSimBus>();
    // At a full-speed USB link's pace, as the radio scenarios run: a command's reply after about 1 ms.
    TSimLinkFaults paced;
    paced.pace = std::chrono::milliseconds(state.range(1));
    const std::string path = bus->plug(std::make_shared<TSimLogger>(radio_master_setup(password, 0, 1)),
                                       sim_usb_serial(12), paced);
    bool connected = false;
    auto channel = TCommunication::Create(bus, path, [&](TCommunication&) { connected = true; });
    pump_until([&] { return connected; }, 5000);
    TDeviceUSB master(channel->usb_serial(), password);
    master.set_channel(channel);
    if (!master.Login() || !master.ReadInfo() || !master.ReadLog()) {
        state.SkipWithError("the master could not be read");
        return;
    }

    std::vector<int64_t> starts; // steady ns at each accepted tick
    std::vector<int64_t> cpu;    // the timer thread's CPU ns per step
    std::vector<int64_t> wall;   // steady ns per step
    std::mutex mutex;
    for (auto _ : state) {
        // The engine's own timer stays idle; this one is set up as the engine sets up its own.
        TRadioLogic engine(master, TRadioOptions{nullptr, TMMTimer::TEvents::Manual});
        if (!engine.Start()) {
            state.SkipWithError("RadioStart failed");
            break;
        }
        {
            TMMTimer timer;
            timer.SetType(TimerEventType::etPeriodic);
            timer.SetInterval(TRadioLogicThread::kInterval);
            timer.SetResolution(TRadioLogicThread::kResolution);
            timer.SetOnMMTimer([&](TMMTimer&) {
                const int64_t start = steady_ns();
                const int64_t cpu_start = thread_cpu_ns();
                engine.Step();
                const int64_t used = thread_cpu_ns() - cpu_start;
                const int64_t took = steady_ns() - start;
                std::lock_guard lock(mutex);
                starts.push_back(start);
                cpu.push_back(used);
                wall.push_back(took);
            });
            timer.SetEnabled(true);
            pump_until([] { return false; }, int(state.range(0)));
            timer.SetEnabled(false);
            timer.WaitForCallback();
        }
        engine.Stop();
        engine.EndTransfer();
        QCoreApplication::processEvents();
    }

    std::vector<double> deviation;
    int within = 0;
    for (std::size_t i = 1; i < starts.size(); ++i) {
        const double ms = double(starts[i] - starts[i - 1]) / 1e6;
        deviation.push_back(std::abs(ms - 15.0));
        within += std::abs(ms - 15.0) <= 1.0 ? 1 : 0;
    }
    std::sort(deviation.begin(), deviation.end());
    const auto quantile = [&](double q) {
        return deviation.empty()
                   ? 0.0
                   : deviation[std::min(deviation.size() - 1, std::size_t(q * double(deviation.size())))];
    };
    state.counters["ticks"] = double(starts.size());
    state.counters["within_15pm1_pct"] = deviation.empty() ? 0.0 : 100.0 * within / double(deviation.size());
    state.counters["dev_p99_ms"] = quantile(0.99);
    state.counters["dev_max_ms"] = deviation.empty() ? 0.0 : deviation.back();
    double cpu_total = 0;
    for (int64_t c : cpu)
        cpu_total += double(c);
    state.counters["cpu_us_per_tick"] = cpu.empty() ? 0.0 : cpu_total / double(cpu.size()) / 1000.0;
    double wall_total = 0;
    for (int64_t w : wall)
        wall_total += double(w);
    state.counters["wall_us_per_tick"] = wall.empty() ? 0.0 : wall_total / double(wall.size()) / 1000.0;
    std::sort(cpu.begin(), cpu.end());
    state.counters["cpu_us_p99"] =
        cpu.empty() ? 0.0 : double(cpu[std::min(cpu.size() - 1, cpu.size() * 99 / 100)]) / 1000.0;

    master.set_channel(nullptr);
    channel->Stop();
    channel.reset();
    pump_until([] { return TCommunication::wait_all_ended(std::chrono::milliseconds(0)); }, 5000);
}

// Ten seconds of steps, without and with the USB pace.
BENCHMARK(BM_RadioEngineOnTheTimer)
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
} // namespace qm

int main(int argc, char** argv) {
    return qm::bench::run_benchmarks(argc, argv);
}
