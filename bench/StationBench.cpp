// The station with a rack of loggers handed in together, each with a full 128 KiB log at one report per
// millisecond: the time from hand-in to the last report written, for one logger and for a rack.
#include "BenchMain.h"
#include "Station.h"
#include "report/ReportBuilder.h"
#include "sim/Scenarios.h"
#include "text/StringTable.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <sys/resource.h>

namespace qm {
namespace {

double peak_rss_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

void BM_StationRack(benchmark::State& state) {
    const int loggers = int(state.range(0));
    const QByteArray password = "582947";
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        auto bus = std::make_shared<TSimBus>();
        TStation::TOptions options;
        options.out = QDir(dir.path());
        options.variant = REPORT_FULL;
        options.default_password = password;
        int written = 0;
        TStation station(bus, options, [&](const QString& line) { written += line.endsWith(".pdf"); });
        station.start();
        state.ResumeTiming();
        TSimLinkFaults paced;
        paced.pace = std::chrono::milliseconds(1);
        for (int n = 0; n < loggers; ++n)
            bus->plug(std::make_shared<TSimLogger>(rack_logger_setup(password, n)), sim_usb_serial(900 + n),
                      paced);
        if (!pump_until([&] { return station.done() == loggers; }, 120000) || written != loggers) {
            state.SkipWithError("not every report was written");
            break;
        }
    }
    state.counters["loggers"] = loggers;
    state.counters["peak_rss_MiB"] = peak_rss_mib();
}

BENCHMARK(BM_StationRack)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
} // namespace qm

int main(int argc, char** argv) {
    return qm::bench::run_benchmarks(argc, argv);
}
