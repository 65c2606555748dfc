// Reading a full 128 KiB log from a logger through the HID channel, as the connect sequence does.
#include "BenchMain.h"
#include "device/DeviceUSB.h"
#include "sim/FullLog.h"
#include "sim/SimBus.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

namespace qm {
namespace {

constexpr std::size_t kLogBytes = 128 * 1024;

// Puts a simulated logger holding a full log on its own bus, connects once, then reads its info
// and log each iteration over that one channel; pace is the link's time per report.
void read_log(benchmark::State& state, std::chrono::microseconds pace) {
    auto bus = std::make_shared<TSimBus>();
    TSimLoggerSetup setup;
    setup.password = "582947";
    setup.settings = default_parameters();
    setup.log = full_log(kLogBytes - kIdentityBlockSize - 1);
    TSimLinkFaults faults;
    faults.pace = pace;
    const std::string path =
        bus->plug(std::make_shared<TSimLogger>(std::move(setup)), u"QMSIM00000000001", faults);

    bool connected = false;
    auto channel = TCommunication::Create(bus, path, [&](TCommunication&) { connected = true; });
    pump_until([&] { return connected; }, 5000);

    std::size_t reports = 0;
    uint32_t log_size = 0;
    for (auto _ : state) {
        // A new device each iteration, so nothing read before is reused; it leaves the channel
        // before it goes.
        TDeviceUSB device(channel->usb_serial(), "582947");
        device.set_channel(channel);
        if (!device.ReadInfo() || !device.ReadLog()) {
            state.SkipWithError("the log could not be read");
            break;
        }
        log_size = device.info->log_size;
        // Example: 131 071 bytes gives 1 + 131 132 / 62 = 1 + 2115 = 2116 reports, 2116 ms of link
        // at a 1 ms pace.
        reports = 1 + (log_size + 61) / 62; // the request and the reply's reports
        benchmark::DoNotOptimize(device.trips.size());
        device.set_channel(nullptr);
    }
    state.counters["log_bytes"] = double(log_size);
    state.counters["reports"] = double(reports);
    // The time one report per pace interval takes for the log's reports alone.
    state.counters["link_ms"] = double(reports) * double(pace.count()) / 1000.0;
    // The channel is stopped and released, then events are pumped until wait_all_ended, polled
    // without waiting, says every channel has ended.
    channel->Stop();
    channel.reset();
    pump_until([] { return TCommunication::wait_all_ended(std::chrono::milliseconds(0)); }, 5000);
}

void BM_ReadLogUnpaced(benchmark::State& state) {
    read_log(state, std::chrono::microseconds(0));
}
void BM_ReadLogAtOneReportPerMillisecond(benchmark::State& state) {
    read_log(state, std::chrono::milliseconds(1));
}

// Real time, since a paced read spends most of it waiting for replies; the paced one runs only 5
// times.
BENCHMARK(BM_ReadLogUnpaced)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadLogAtOneReportPerMillisecond)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace
} // namespace qm

// The benchmarks are registered by the BENCHMARK lines; this only runs them inside a Qt
// application.
int main(int argc, char** argv) {
    return qm::bench::run_benchmarks(argc, argv);
}
