// Building the full report of a 65 000-point trip (about 330 pages), against two baselines that draw the
// same cells with bare libharu calls: the tight one as a careful hand would (the floor the report is measured
// against), and the naive one that frames and places every cell on its own (kept for comparison). On a
// shared machine compare the medians of interleaved runs: --benchmark_filter='FullReport|Tight'
// --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
#include "BenchMain.h"
#include "report/ReportBuilder.h"
#include "settings/Defaults.h"
#include "text/Cp1251.h"
#include "text/StringTable.h"
#include "trips/TripTexts.h"

#include <QCoreApplication>
#include <QFile>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstring>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

namespace qm {
namespace {

// Each page holds two blocks of 100 rows, one point per row, so 65 000 points fill exactly 325
// full pages.
constexpr int kPoints = 65000;

// ru_maxrss is the process's peak resident size so far, in KiB on Linux, so dividing by 1024 gives
// MiB. Because it is a lifetime peak, it also includes the benchmarks that ran before this one in
// the same process.
double peak_rss_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// Builds the trip only on the first call, because the emptiness check guards it, so every
// benchmark shares one device and none of them times the setup. The points are one minute apart (k
// * 60). Their values swing between 1 and 7 along a sine with a period of about 1885 points
// (2π·300).
TDevice& big_device() {
    static TDevice device("582947");
    if (device.trips.empty()) {
        _dev_info_t info{};
        info.hardware = 24;
        std::memcpy(info.name, "0042", 4);
        device.info = info;
        device.utc_offset = std::chrono::hours(3);
        point_vector_t points;
        for (int k = 0; k < kPoints; ++k)
            points.push_back({1760000000u + uint32_t(k) * 60, float(4.0 + 3.0 * std::sin(k / 300.0))});
        device.trips.push_back(std::make_unique<TExperiment>(default_parameters(), points, "benchmark"));
    }
    return device;
}

// The device holds a single trip, and each iteration builds the full report of it from scratch.
// bytes keeps the size from the last iteration for the counter, and DoNotOptimize stops the unused
// result from being optimised away.
void BM_FullReport65k(benchmark::State& state) {
    TDevice& device = big_device();
    std::size_t bytes = 0;
    for (auto _ : state) {
        QString error;
        const std::vector<uint8_t> pdf = build_trip_report(device, 1, REPORT_FULL, &error);
        bytes = pdf.size();
        benchmark::DoNotOptimize(pdf.data());
    }
    state.counters["pdf_MiB"] = double(bytes) / (1024.0 * 1024.0);
    state.counters["peak_rss_MiB"] = peak_rss_mib();
}

// The five cells of every point, as the points pages show them.
std::vector<std::string> point_cells() {
    // Precomputes every cell text outside the timed loops, already converted to single-byte
    // CP1251. The five cells of each point are laid out in column order, so the vector holds 325
    // 000 strings.
    TDevice& device = big_device();
    const TExperiment& trip = *device.trips.front();
    std::vector<std::string> cells;
    cells.reserve(std::size_t(kPoints) * 5);
    for (std::size_t k = 0; k < trip.points.size(); ++k) {
        const TPointTexts t = point_texts(trip, k, device.utc_offset.count());
        for (const QString* text : {&t.number, &t.date, &t.time, &t.offset, &t.temperature})
            cells.push_back(to_cp1251_lossy(*text).toStdString());
    }
    return cells;
}

std::string face_file(const char* name) {
    // Copies a font out of the Qt resources into an anonymous memory file. libharu loads the face
    // from a path, and the returned /proc/self/fd path lets it read the face without a file on
    // disk. The descriptor must stay open for as long as the path is used.
    QFile file(QStringLiteral(":/fonts/%1").arg(QLatin1String(name)));
    file.open(QIODevice::ReadOnly);
    const QByteArray bytes = file.readAll();
    const int fd = memfd_create("bench-face", 0);
    [[maybe_unused]] auto written = write(fd, bytes.constData(), std::size_t(bytes.size()));
    return "/proc/self/fd/" + std::to_string(fd);
}

// The same pages drawn directly: per page two blocks of 100 rows of five framed cells with their texts.
void BM_BareLibharuBaseline(benchmark::State& state) {
    const std::vector<std::string> cells = point_cells();
    const std::string regular = face_file("Regular.ttf");
    std::size_t bytes = 0;
    for (auto _ : state) {
        HPDF_Doc doc = HPDF_New(nullptr, nullptr);
        HPDF_SetCompressionMode(doc, HPDF_COMP_ALL);
        HPDF_Font font =
            HPDF_GetFont(doc, HPDF_LoadTTFontFromFile(doc, regular.c_str(), HPDF_TRUE), "CP1251");
        // The column widths are fractions of a block and sum to 1. A block is half of the
        // 595-point page width less two 28.35-point margins, about 269.2 points. A row is the
        // 841-point height less the margins, split into 102 rows.
        const float widths[5] = {0.10f, 0.25f, 0.15f, 0.25f, 0.25f};
        const float block_width = (595 - 56.69f) / 2;
        const float row = (841 - 56.69f) / 102;
        std::size_t next = 0;
        while (next < cells.size()) {
            HPDF_Page page = HPDF_AddPage(doc);
            HPDF_Page_SetFontAndSize(page, font, 6);
            HPDF_Page_SetLineWidth(page, 0.35f);
            for (int block = 0; block < 2 && next < cells.size(); ++block) {
                const float left = 28.35f + block * block_width;
                for (int r = 0; r < 100 && next < cells.size(); ++r) {
                    // Row r starts two row heights below the top margin, so the first two of the
                    // 102 rows stay empty and the 100 drawn rows end at the bottom margin.
                    const float top = 841 - 28.35f - (r + 2) * row;
                    float x = left;
                    for (float w : widths) {
                        // Each cell gets its own text object and TextRect call, which centres the
                        // text in the cell rectangle itself.
                        HPDF_Page_BeginText(page);
                        HPDF_Page_TextRect(page, x, top, x + w * block_width, top - row,
                                           cells[next++].c_str(), HPDF_TALIGN_CENTER, nullptr);
                        // Clears any error state TextRect sets, for example when a text does not
                        // fit its rectangle, so it does not carry over to the next cell.
                        HPDF_ResetError(doc);
                        HPDF_Page_EndText(page);
                        // Each cell is framed and stroked as a separate path, which is what makes
                        // this the naive baseline.
                        HPDF_Page_Rectangle(page, x, top - row, w * block_width, row);
                        HPDF_Page_Stroke(page);
                        x += w * block_width;
                    }
                }
            }
        }
        // Renders the document into libharu's in-memory stream, so the size is measured without
        // writing a file.
        HPDF_SaveToStream(doc);
        bytes = HPDF_GetStreamSize(doc);
        HPDF_Free(doc);
    }
    state.counters["pdf_MiB"] = double(bytes) / (1024.0 * 1024.0);
    state.counters["peak_rss_MiB"] = peak_rss_mib();
}

// The floor: the same pages as a careful hand draws them with libharu. One text object per page, each text
// placed with TextOut from the monospace face's advance, the grid of a block as one path of lines.
void BM_TightLibharuBaseline(benchmark::State& state) {
    const std::vector<std::string> cells = point_cells();
    const std::string regular = face_file("Regular.ttf");
    std::size_t bytes = 0;
    for (auto _ : state) {
        HPDF_Doc doc = HPDF_New(nullptr, nullptr);
        HPDF_SetCompressionMode(doc, HPDF_COMP_ALL);
        HPDF_Font font =
            HPDF_GetFont(doc, HPDF_LoadTTFontFromFile(doc, regular.c_str(), HPDF_TRUE), "CP1251");
        const float widths[5] = {0.10f, 0.25f, 0.15f, 0.25f, 0.25f};
        const float block_width = (595 - 56.69f) / 2;
        const float row = (841 - 56.69f) / 102;
        const float size = 6;
        const float advance = 0.6f * size; // every glyph of the face is 600/1000 em wide
        // The top of the bounding box is in 1000ths of an em; at size 6 it is scaled to points.
        // TextOut places the baseline, so subtracting this ascent puts the top of each glyph at
        // the top of its row.
        const float ascent = HPDF_Font_GetBBox(font).top / 1000 * size;
        std::size_t next = 0;
        while (next < cells.size()) {
            HPDF_Page page = HPDF_AddPage(doc);
            HPDF_Page_SetLineWidth(page, 0.35f);
            const std::size_t first = next;
            for (int block = 0; block < 2 && next < cells.size(); ++block) {
                const float left = 28.35f + block * block_width;
                // The cell count is a multiple of five, so this counts whole rows. A block with 40
                // points left to draw gets 40 rows instead of 100.
                const int rows = int(std::min<std::size_t>(100, (cells.size() - next) / 5));
                const float top = 841 - 28.35f - 2 * row;
                // rows + 1 horizontal lines bound the rows, and six vertical lines bound the five
                // columns. The last step adds 0 so widths is never read past its end.
                for (int r = 0; r <= rows; ++r) {
                    HPDF_Page_MoveTo(page, left, top - r * row);
                    HPDF_Page_LineTo(page, left + block_width, top - r * row);
                }
                float x = left;
                for (int c = 0; c <= 5; ++c) {
                    HPDF_Page_MoveTo(page, x, top);
                    HPDF_Page_LineTo(page, x, top - rows * row);
                    x += c < 5 ? widths[c] * block_width : 0;
                }
                next += std::size_t(rows) * 5;
            }
            // A single stroke draws the lines of both blocks on the page.
            HPDF_Page_Stroke(page);
            HPDF_Page_BeginText(page);
            HPDF_Page_SetFontAndSize(page, font, size);
            for (std::size_t i = first; i < next; ++i) {
                const std::size_t k = i - first;
                // A block holds 500 cells (100 rows × 5). For example, k = 537 gives block 1, row
                // 7, column 2.
                const int block = int(k / 500), r = int(k % 500 / 5), c = int(k % 5);
                float x = 28.35f + block * block_width;
                for (int j = 0; j < c; ++j)
                    x += widths[j] * block_width;
                const float w = widths[c] * block_width;
                // The width is the byte count times a fixed advance. This holds because CP1251
                // uses one byte per glyph and the face is monospaced.
                const float text_width = advance * float(cells[i].size());
                HPDF_Page_TextOut(page, x + (w - text_width) / 2, 841 - 28.35f - (r + 2) * row - ascent,
                                  cells[i].c_str());
            }
            HPDF_Page_EndText(page);
        }
        HPDF_SaveToStream(doc);
        bytes = HPDF_GetStreamSize(doc);
        HPDF_Free(doc);
    }
    state.counters["pdf_MiB"] = double(bytes) / (1024.0 * 1024.0);
    state.counters["peak_rss_MiB"] = peak_rss_mib();
}

// Each benchmark runs for at least three seconds and reports in milliseconds.
BENCHMARK(BM_FullReport65k)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_TightLibharuBaseline)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_BareLibharuBaseline)->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace
} // namespace qm

int main(int argc, char** argv) {
    return qm::bench::run_benchmarks(argc, argv);
}
