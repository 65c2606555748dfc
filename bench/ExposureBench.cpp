// A shipment's exposure: several loggers, a long trip each, read once a minute, against a product of four
// bands. The rate is readings per second over all loggers.
#include "archive/Exposure.h"

#include <benchmark/benchmark.h>
#include <cmath>

namespace qm {
namespace {

void BM_ShipmentExposure(benchmark::State& state) {
    const int loggers = int(state.range(0));
    const int readings = int(state.range(1));
    constexpr double kInf = std::numeric_limits<double>::infinity();
    TProduct product;
    product.name = QStringLiteral("Vaccine");
    product.bands = {{8, 25, 72 * 3600, {}}, {25, kInf, 0, {}}, {0, 2, 3600, {}}, {-kInf, 0, 0, {}}};
    std::vector<TLoggerReadings> trips(static_cast<std::size_t>(loggers));
    for (int l = 0; l < loggers; ++l) {
        TLoggerReadings& trip = trips[std::size_t(l)];
        trip.interval = 60;
        // Each logger at its own phase, drifting through the bands now and then.
        for (int k = 0; k < readings; ++k)
            trip.readings.push_back(
                {1'700'000'000 + int64_t(k) * 60 + l * 7, 5 + 6 * std::sin(k / 500.0 + l)});
    }
    for (auto _ : state) {
        const TExposure e = compute_exposure(product, trips);
        benchmark::DoNotOptimize(e.mkt);
    }
    state.counters["readings_per_s"] =
        benchmark::Counter(double(loggers) * readings, benchmark::Counter::kIsIterationInvariantRate);
}

// Three loggers for a month; ten loggers for a year.
BENCHMARK(BM_ShipmentExposure)->Args({3, 43'200})->Args({10, 525'600})->Unit(benchmark::kMillisecond);

} // namespace
} // namespace qm

BENCHMARK_MAIN();
