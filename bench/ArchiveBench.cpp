// The records archive: keeping a full logger's read beside the read itself, finding the violated trips
// among 100 000, several stations writing at once, and verifying a trail of 1 000 000 entries. SQLite always;
// PostgreSQL too where libpq's environment names a server (run under pg_virtualenv -t).
#include "BenchMain.h"
#include "ScratchDatabase.h"
#include "archive/Archive.h"
#include "device/Device.h"
#include "sim/Scenarios.h"
#include "sim/SimLogger.h"

#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <thread>

namespace qm {
namespace {

const QByteArray kPassword = "582947";

// One archive per back end, for as long as the program runs.
struct TBenchArchive {
    QTemporaryDir dir;
    std::unique_ptr<TScratchDatabase> scratch;
    TArchiveLocation location;
};

std::unique_ptr<TBenchArchive> bench_archive(bool postgres) {
    auto archive = std::make_unique<TBenchArchive>();
    if (postgres) {
        if (!TScratchDatabase::server_named())
            return nullptr;
        archive->scratch = std::make_unique<TScratchDatabase>();
        if (!archive->scratch->ok())
            return nullptr;
        archive->location = archive->scratch->location();
    } else {
        archive->location.sqlite_path = archive->dir.filePath("archive.sqlite");
    }
    return archive;
}

std::unique_ptr<TDevice> full_logger(int n) {
    TSimLogger logger(rack_logger_setup(kPassword, n));
    auto device = std::make_unique<TDevice>(kPassword);
    device->info = logger.info();
    device->take_log_image(logger.log_image());
    return device;
}

// A read of a full logger (128 KiB, 64 000 points) kept: its original record, its trip and the reading.
// The link takes one report of 62 bytes a millisecond, about 2.1 s for the log; the target is under 5 %.
void BM_ArchiveFullLogger(benchmark::State& state, bool postgres) {
    const auto device = full_logger(1);
    const double link_ms = double(1 + (device->log_image->size() + 61) / 62);
    double kept_ms = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto where = bench_archive(postgres);
        if (!where) {
            state.SkipWithError("no PostgreSQL server named (PGHOST, PGPORT)");
            return;
        }
        TArchive archive(where->location);
        QString error;
        if (!archive.open(&error)) {
            state.SkipWithError(error.toStdString().c_str());
            return;
        }
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        if (!archive.store(reading_of(*device, QStringLiteral("bench")), &error)) {
            state.SkipWithError(error.toStdString().c_str());
            return;
        }
        kept_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        ++runs;
    }
    state.counters["points"] = double(device->trips.back()->points.size());
    state.counters["link_ms"] = link_ms;
    state.counters["percent_of_link"] = runs > 0 ? kept_ms / double(runs) / link_ms * 100.0 : 0.0;
}

// 100 000 trips of 50 loggers, one in fifty violated, kept as 100 reads of 1 000 trips each.
std::unique_ptr<TBenchArchive> seeded_archive(bool postgres, QString* error) {
    auto where = bench_archive(postgres);
    if (!where) {
        *error = QStringLiteral("no PostgreSQL server named (PGHOST, PGPORT)");
        return nullptr;
    }
    TArchive archive(where->location);
    if (!archive.open(error))
        return nullptr;
    const auto device = full_logger(1);
    TArchiveItem item = reading_of(*device, QStringLiteral("bench"));
    const TArchivedTrip model = item.trips.front();
    int64_t start = 1700000000;
    for (int read = 0; read < 100; ++read) {
        item.envelope = make_envelope(QStringLiteral("bench"));
        item.serial = QString::number(9000 + read % 50);
        item.trips.clear();
        for (int t = 0; t < 1000; ++t) {
            TArchivedTrip trip = model;
            trip.number = t + 1;
            trip.start = start;
            trip.end = start + 86400;
            trip.violated = (read * 1000 + t) % 50 == 0;
            start += 3600;
            item.trips.push_back(trip);
        }
        if (!archive.store(item, error))
            return nullptr;
    }
    return where;
}

void BM_ListViolatedAmong100000Trips(benchmark::State& state, bool postgres) {
    QString error;
    static std::unique_ptr<TBenchArchive> seeded[2];
    auto& where = seeded[postgres ? 1 : 0];
    if (!where)
        where = seeded_archive(postgres, &error);
    if (!where) {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    TArchive archive(where->location);
    if (!archive.open(&error)) {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    TArchive::TTripFilter filter;
    filter.violated_only = true;
    std::size_t found = 0;
    for (auto _ : state) {
        const auto rows = archive.trips(filter, &error);
        if (!rows) {
            state.SkipWithError(error.toStdString().c_str());
            return;
        }
        found = rows->size();
    }
    state.counters["trips_found"] = double(found);
}

// Stations each keeping reads of their own loggers at once: the reads per second of all together.
void BM_WritersAtOnce(benchmark::State& state, bool postgres) {
    const int writers = int(state.range(0));
    constexpr int kReadsEach = 8;
    std::vector<std::unique_ptr<TDevice>> devices;
    for (int w = 0; w < writers; ++w)
        devices.push_back(full_logger(w + 1));
    // One archive for every round: later rounds are re-reads, whose trips are already kept.
    const auto where = bench_archive(postgres);
    if (!where) {
        state.SkipWithError("no PostgreSQL server named (PGHOST, PGPORT)");
        return;
    }
    QString error;
    if (!TArchive(where->location).open(&error)) {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (int w = 0; w < writers; ++w)
            threads.emplace_back([&, w] {
                TArchive archive(where->location);
                QString failed;
                if (!archive.open(&failed))
                    return;
                for (int r = 0; r < kReadsEach; ++r)
                    archive.store(reading_of(*devices[std::size_t(w)], QStringLiteral("bench")), &failed);
            });
        for (std::thread& t : threads)
            t.join();
    }
    state.counters["reads_per_second"] =
        benchmark::Counter(double(writers * kReadsEach), benchmark::Counter::kIsIterationInvariantRate);
}

// The process's peak resident memory since it was last reset, in MiB (Linux: VmHWM, reset through
// clear_refs), so that a benchmark sees its own peak rather than the seeding's.
void reset_peak_memory() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

double peak_memory_mib() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').front().toDouble() / 1024.0;
    return 0;
}

constexpr int kTrailEntries = 1000000;

// A trail of a million entries: a thousand reads of a logger (each binding its reading, its links and the
// trips it brought first) and the rest changes of loggers, appended as stations append them.
std::unique_ptr<TBenchArchive> long_trail(bool postgres, QString* error) {
    auto where = bench_archive(postgres);
    if (!where) {
        *error = QStringLiteral("no PostgreSQL server named (PGHOST, PGPORT)");
        return nullptr;
    }
    TArchive archive(where->location);
    if (!archive.open(error))
        return nullptr;
    const auto device = full_logger(1);
    TArchiveItem reading = reading_of(*device, QStringLiteral("bench"));
    constexpr int kReads = 1000;
    for (int read = 0; read < kReads; ++read) {
        reading.envelope = make_envelope(QStringLiteral("bench"));
        reading.log_record = QByteArray::number(read); // a content of its own each
        for (TArchivedTrip& trip : reading.trips) {    // every other read brings its trips first
            trip.start += 86400 * (read % 2);
            trip.end += 86400 * (read % 2);
        }
        if (!archive.store(reading, error))
            return nullptr;
    }
    const int changes = kTrailEntries - 1 - kReads;
    if (postgres) {
        // The archive's own function, called by the server in batches: the seeding needs no million round
        // trips, and each entry is hashed and chained exactly as a station's.
        constexpr int kBatch = 100000;
        for (int from = 0; from < changes; from += kBatch) {
            const QString sql =
                QStringLiteral(
                    "SELECT qm_append(1700000000 + g, 'bench', 'Bench', 'host', 'v', '9' || mod(g, 50), "
                    "'settings', 'Period', '1 min', '10 min', '', 1, 'change:bench' || g || '/1', '%1') "
                    "FROM generate_series(%2, %3) g")
                    .arg(sha256_hex({}))
                    .arg(from)
                    .arg(std::min(from + kBatch, changes) - 1);
            if (!where->scratch->execute(sql, error))
                return nullptr;
        }
    } else {
        TArchiveItem change = change_of(QStringLiteral("9000"), QStringLiteral("settings"), {}, QString(),
                                        true, QStringLiteral("bench"));
        constexpr int kPerItem = 1000;
        for (int done = 0; done < changes; done += kPerItem) {
            change.envelope = make_envelope(QStringLiteral("bench"));
            change.changes.assign(
                std::size_t(std::min(kPerItem, changes - done)),
                TAuditChange{QStringLiteral("Period"), QStringLiteral("1 min"), QStringLiteral("10 min")});
            if (!archive.store(change, error))
                return nullptr;
        }
    }
    return where;
}

// Goal: at least 50 000 entries a second and under 100 MiB at the peak.
void BM_VerifyAMillionEntries(benchmark::State& state, bool postgres) {
    QString error;
    const auto where = long_trail(postgres, &error);
    if (!where) {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    TArchive archive(where->location);
    if (!archive.open(&error)) {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    int64_t entries = 0;
    double peak = 0;
    for (auto _ : state) {
        reset_peak_memory();
        const TArchive::TVerification verified = archive.verify();
        peak = std::max(peak, peak_memory_mib());
        if (!verified.intact) {
            state.SkipWithError(verified.problem.toStdString().c_str());
            return;
        }
        entries = verified.entries;
    }
    state.counters["entries"] = double(entries);
    state.counters["entries_per_second"] =
        benchmark::Counter(double(entries), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peak_MiB"] = peak;
}

} // namespace

void register_benchmarks(const char* backend, bool postgres) {
    const std::string suffix = std::string("/") + backend;
    benchmark::RegisterBenchmark(("BM_ArchiveFullLogger" + suffix).c_str(), BM_ArchiveFullLogger, postgres)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(10);
    benchmark::RegisterBenchmark(("BM_ListViolatedAmong100000Trips" + suffix).c_str(),
                                 BM_ListViolatedAmong100000Trips, postgres)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_WritersAtOnce" + suffix).c_str(), BM_WritersAtOnce, postgres)
        ->Arg(1)
        ->Arg(8)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3);
    benchmark::RegisterBenchmark(("BM_VerifyAMillionEntries" + suffix).c_str(), BM_VerifyAMillionEntries,
                                 postgres)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(2);
}

} // namespace qm

int main(int argc, char** argv) {
    qm::register_benchmarks("sqlite", false);
    if (qm::TScratchDatabase::server_named())
        qm::register_benchmarks("postgres", true);
    return qm::bench::run_benchmarks(argc, argv);
}
