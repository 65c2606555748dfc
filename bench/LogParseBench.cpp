// Decoding a full 128 KiB log into its trips: parsing, dwells, zone statistics, mean and MKT.
#include "sim/FullLog.h"
#include "trips/LogParser.h"

#include <benchmark/benchmark.h>

namespace qm {
namespace {

void BM_DecodeFullLog(benchmark::State& state) {
    const std::vector<uint8_t> image = full_log(128 * 1024 - kIdentityBlockSize).image(TIdentityBlock{});
    std::size_t points = 0;
    for (auto _ : state) {
        const TLogContents contents = decode_log_image(image);
        points = contents.trips.front()->points.size();
        benchmark::DoNotOptimize(contents.trips.front()->mkt);
    }
    state.counters["points"] = double(points);
    state.counters["points_per_s"] =
        benchmark::Counter(double(points), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_DecodeFullLog)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace qm

BENCHMARK_MAIN();
