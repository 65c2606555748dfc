// A shipment's exposure against a product's stability budget, computed from the kept readings.
#include "archive/Exposure.h"

#include "archive/ArchiveItem.h"
#include "device/Device.h"
#include "settings/Defaults.h"
#include "sim/Scenarios.h"
#include "sim/SimLogger.h"

#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>

namespace qm {
namespace {

// Marks bands open on one side: hot has no upper edge and freeze has no lower one.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int64_t kT0 = 1'700'000'000; // a whole minute

// 2–8 °C; warm 8–25 °C for 30 min, hot above 25 °C never, cold 0–2 °C for 10 min, a freeze never.
TProduct vaccine() {
    TProduct p;
    p.name = QStringLiteral("Vaccine");
    p.version = 1;
    p.label_low = 2;
    p.label_high = 8;
    // The bands follow the order of the enum below. Each shares its edges with the label or with
    // its neighbour (8, 25, 2 and 0 °C), which the edge test relies on.
    p.bands = {{8, 25, 1800, QStringLiteral("SR-1")},
               {25, kInf, 0, QStringLiteral("SR-1")},
               {0, 2, 600, QStringLiteral("SR-2")},
               {-kInf, 0, 0, QStringLiteral("SR-2")}};
    return p;
}
// These values index vaccine().bands and TCase::used, so reordering those bands means reordering
// this enum too.
enum { kWarm, kHot, kCold, kFreeze };

// A logger reading once a minute from minute `first` on.
TLoggerReadings logger(const char* serial, int first, std::vector<double> celsius, int64_t interval = 60) {
    TLoggerReadings l;
    l.serial = QString::fromLatin1(serial);
    // interval is only stored, and the times always step by 60 s. compute_exposure judges gaps
    // against interval.
    l.interval = interval;
    for (std::size_t i = 0; i < celsius.size(); ++i)
        l.readings.push_back({kT0 + (first + int64_t(i)) * 60, celsius[i]});
    return l;
}

std::vector<double> repeat(double celsius, int n) {
    return std::vector<double>(std::size_t(n), celsius);
}

// a is taken by value, so the caller's vector is left as it was.
std::vector<double> join(std::vector<double> a, const std::vector<double>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// in_range, unknown and used are in seconds, and used follows the enum order.
struct TCase {
    const char* name;
    std::vector<TLoggerReadings> trips;
    double in_range, unknown;
    std::array<double, 4> used; // warm, hot, cold, freeze
    TExposureVerdict verdict;
};

TEST(Exposure, BandsAddUpAsTheShipmentTravels) {
    // First row worked through: A covers minutes 0–10 and B minutes 11–21, both warm, 600 s each.
    // The minute between them is unknown, so the 1260 s span splits into 1200 warm and 60 unknown.
    // In the freeze row, the −0.5 °C reading at minute 2 owns 1.5 to 2.5 minutes, 60 s, against a
    // band that allows 0. In the "second more" row, A and B together stay warm from minute 0 to
    // 31, 1860 s against 1800.
    const std::vector<TCase> cases = {
        {"two legs in sequence add; the hand-over between them is unknown",
         {logger("A", 0, repeat(10, 11)), logger("B", 11, repeat(12, 11))},
         0,
         60,
         {1200, 0, 0, 0},
         TExposureVerdict::WithinBudget},
        {"two loggers in one box count once, at the warmer",
         {logger("A", 0, repeat(10, 11)), logger("B", 0, repeat(12, 11))},
         0,
         0,
         {600, 0, 0, 0},
         TExposureVerdict::WithinBudget},
        {"a warm logger beside one in range: the box is warm",
         {logger("A", 0, repeat(5, 11)), logger("B", 0, repeat(10, 11))},
         0,
         0,
         {600, 0, 0, 0},
         TExposureVerdict::WithinBudget},
        {"a cold logger beside one in range: the box is cold",
         {logger("A", 0, repeat(5, 11)), logger("B", 0, repeat(1, 11))},
         0,
         0,
         {0, 0, 600, 0},
         TExposureVerdict::WithinBudget},
        {"one warm and one cold at once use both budgets",
         {logger("A", 0, repeat(10, 11)), logger("B", 0, repeat(1, 11))},
         0,
         0,
         {600, 0, 600, 0},
         TExposureVerdict::WithinBudget},
        {"a gap longer than the interval is unknown, never in range",
         {logger("A", 0, join(repeat(5, 6), repeat(5, 6)))},
         660,
         0,
         {0, 0, 0, 0},
         TExposureVerdict::WithinBudget},
        {"between two readings each counts up to the midpoint",
         {logger("A", 0, {5, 10, 10, 5})},
         60,
         0,
         {120, 0, 0, 0},
         TExposureVerdict::WithinBudget},
        {"exactly the time allowed keeps within the budget",
         {logger("A", 0, repeat(9, 31))},
         0,
         0,
         {1800, 0, 0, 0},
         TExposureVerdict::WithinBudget},
        {"a second more exceeds it",
         {logger("A", 0, repeat(9, 31)), logger("B", 30, {9, 9})},
         0,
         0,
         {1860, 0, 0, 0},
         TExposureVerdict::BudgetExceeded},
        {"a freeze of one reading exceeds a band that allows nothing",
         {logger("A", 0, {5, 5, -0.5, 5, 5})},
         180,
         0,
         {0, 0, 0, 60},
         TExposureVerdict::BudgetExceeded},
        {"a freeze band that was never entered is within its zero",
         {logger("A", 0, {5, 5, 0.5, 5, 5})},
         180,
         0,
         {0, 0, 60, 0},
         TExposureVerdict::WithinBudget},
    };
    // The gap case: minutes 0..5, then 65..70.
    std::vector<TCase> table = cases;
    // Moves the sixth row's readings from minute 6 on by 59 minutes, leaving minutes 0–5 and
    // 65–70; this relies on that row being index 5.
    for (TReading& r : table[5].trips[0].readings)
        if (r.time >= kT0 + 6 * 60)
            r.time += 59 * 60;
    // in_range stays 660 because each reading beside the gap still counts half the 60 s interval.
    // Of the 3600 s between minutes 5 and 65, only 3540 s are therefore unknown.
    table[5].unknown = 3600 - 60;
    for (const TCase& c : table) {
        SCOPED_TRACE(c.name);
        const TExposure e = compute_exposure(vaccine(), c.trips);
        EXPECT_DOUBLE_EQ(e.in_range, c.in_range);
        EXPECT_DOUBLE_EQ(e.unknown, c.unknown);
        ASSERT_EQ(e.bands.size(), 4u);
        for (std::size_t b = 0; b < 4; ++b) {
            EXPECT_DOUBLE_EQ(e.bands[b].used, c.used[b]) << "band " << b;
            // left is allowed minus used and goes negative once a budget is exceeded, as in the
            // 1860 s row.
            EXPECT_DOUBLE_EQ(e.bands[b].left, double(e.bands[b].band.allowed) - c.used[b]) << "band " << b;
        }
        EXPECT_EQ(e.verdict, c.verdict);
        // Every moment between the first and the last reading is counted exactly once, or twice where a
        // warm and a cold logger share it.
        double counted = e.in_range + e.unknown + e.unbudgeted;
        for (const TBandExposure& b : e.bands)
            counted += b.used;
        // shared is the time a warm logger and a cold logger overlap, counted once in each budget.
        // In the warm-and-cold row, 600 + 600 − 600 gives the 600 s span; in every other row
        // shared is 0.
        const double shared = std::min(c.used[kWarm] + c.used[kHot], c.used[kCold] + c.used[kFreeze]);
        EXPECT_DOUBLE_EQ(counted - shared, double(e.end - e.start));
    }
}

// Each edge is tested with a reading on it and one 0.0625 °C past it. Multiples of 1/16 are exact
// in binary floating point, so no rounding moves a value across an edge. Per the rows, a value on
// an edge belongs to the band nearer the 2–8 °C label: 8 and 2 are in range, 25 is warm and 0 is
// cold.
TEST(Exposure, AValueOnAnEdgeBelongsToTheSideNearerTheLabel) {
    const struct {
        double celsius;
        int band; // -1: in range
    } cases[] = {{8.0, -1}, {8.0625, kWarm}, {25.0, kWarm}, {25.0625, kHot},
                 {2.0, -1}, {1.9375, kCold}, {0.0, kCold},  {-0.0625, kFreeze}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.celsius);
        // Eleven readings a minute apart give 600 s, all of it in one place.
        const TExposure e = compute_exposure(vaccine(), {logger("A", 0, repeat(c.celsius, 11))});
        EXPECT_DOUBLE_EQ(e.in_range, c.band < 0 ? 600 : 0);
        for (int b = 0; b < 4; ++b)
            EXPECT_DOUBLE_EQ(e.bands[std::size_t(b)].used, b == c.band ? 600 : 0) << "band " << b;
    }
}

TEST(Exposure, LongestStaysAndTimeInNoBand) {
    TProduct p = vaccine();
    // With the hot band gone the order is warm, cold, freeze, so bands[0] is still warm and time
    // above 25 °C falls in no band.
    p.bands.erase(p.bands.begin() + kHot); // nothing budgets above 25 °C now
    // Warm 3.5 min, in range, 7 min out of it of which 2 min above 25 °C, a gap, then warm 4.5 min.
    TLoggerReadings a = logger("A", 0, {9, 9, 9, 9, 5, 9, 9, 30, 30, 9, 9, 9});
    for (double c : {9.0, 9.0, 9.0, 9.0, 9.0})
        a.readings.push_back({a.readings.back().time + (a.readings.size() == 12 ? 3600 : 60), c});
    const TExposure e = compute_exposure(p, {a});
    // The two 30 °C readings at minutes 7 and 8 own 6.5 to 8.5 minutes, which is 120 s.
    EXPECT_DOUBLE_EQ(e.unbudgeted, 120);
    // Warm time is 0–3.5, 4.5–6.5, 8.5–11.5 (the last half minute on the gap side) and 70.5–75
    // minutes, 780 s in all. That is well inside 1800, so the exceeded verdict below comes from
    // the 120 s in no band.
    EXPECT_DOUBLE_EQ(e.bands[0].used, (3.5 + 2 + 3 + 4.5) * 60);
    // longest is the longest unbroken stay in a band; the gap cuts the 3-minute stretch short, so
    // the last 4.5 minutes win.
    EXPECT_DOUBLE_EQ(e.bands[0].longest, 4.5 * 60);
    // From 4.5 to 11.5 minutes the box is never in range, 420 s in all, though it passes from warm
    // to no band and back.
    EXPECT_DOUBLE_EQ(e.longest_excursion, 7 * 60); // warm, above 25 °C, warm again
    EXPECT_DOUBLE_EQ(e.unknown, 3600 - 60);
    EXPECT_EQ(e.verdict, TExposureVerdict::BudgetExceeded);
}

TEST(Exposure, MktFollowsTheWarmestLoggerAndNoProductGivesNoVerdict) {
    // With no product, every known moment counts as in range, no bands are kept and the verdict is
    // NoProduct. The MKT of a constant temperature is that temperature.
    const TExposure steady = compute_exposure(std::nullopt, {logger("A", 0, repeat(5, 61))});
    EXPECT_NEAR(steady.mkt, 5, 1e-9);
    EXPECT_EQ(steady.verdict, TExposureVerdict::NoProduct);
    EXPECT_TRUE(steady.bands.empty());
    EXPECT_DOUBLE_EQ(steady.in_range, 3600);

    const TExposure pair =
        compute_exposure(std::nullopt, {logger("A", 0, repeat(5, 61)), logger("B", 0, repeat(7, 61))});
    // For two loggers in one box, MKT follows the warmer one at 7 °C rather than averaging the
    // two.
    EXPECT_NEAR(pair.mkt, 7, 1e-9);
    // Half an hour at 5 °C and half at 25 °C: MKT weighs the warm half more than the mean.
    const TExposure mixed =
        compute_exposure(vaccine(), {logger("A", 0, join(repeat(5, 30), repeat(25, 31)))});
    // The plain mean is near 15 °C, and MKT's exponential weighting lifts it above 15.5 while
    // keeping it below the warm half's 25.
    EXPECT_GT(mixed.mkt, 15.5);
    EXPECT_LT(mixed.mkt, 25);

    // No readings give NaN rather than a temperature.
    EXPECT_TRUE(std::isnan(compute_exposure(vaccine(), {}).mkt));
}

TEST(Exposure, ProductsThatCannotBeMeasuredAgainstAreRefused) {
    // product_problem returns an empty string for a usable product and a message otherwise. Each
    // copy below breaks one rule: a band over the 2–8 °C label, a band over another band, a
    // negative allowance, and a label from 8 to 8 with no width.
    EXPECT_EQ(product_problem(vaccine()), QString());
    TProduct overlapping_label = vaccine();
    overlapping_label.bands.push_back({6, 12, 60, {}});
    EXPECT_NE(product_problem(overlapping_label), QString());
    TProduct overlapping_band = vaccine();
    overlapping_band.bands.push_back({20, 30, 60, {}});
    EXPECT_NE(product_problem(overlapping_band), QString());
    TProduct negative = vaccine();
    negative.bands[0].allowed = -1;
    EXPECT_NE(product_problem(negative), QString());
    TProduct empty_label = vaccine();
    empty_label.label_low = 8;
    EXPECT_NE(product_problem(empty_label), QString());
}

// The readings come from the original record, not from the trip's summary.
TEST(Exposure, KeptReadingsAreTheOriginalRecordsPoints) {
    const QByteArray password = "582947";
    // A simulated demo logger, and a device that decodes its log image with the same password,
    // give trips whose points are the readings expected.
    TSimLogger sim(demo_logger_setup(password));
    TDevice device(password);
    device.info = sim.info();
    device.take_log_image(sim.log_image());
    ASSERT_GE(device.trips.size(), 2u);
    const TArchiveItem item = reading_of(device, QStringLiteral("cli"));

    // The original is rebuilt from the archive item alone, so kept_readings has to work from the
    // stored records rather than from the device's decoded trips.
    TArchive::TOriginal original;
    original.kind = item.record_kind;
    original.serial = item.serial;
    original.info_record = item.info_record;
    original.log_record = item.log_record;
    const TArchivedTrip& second = item.trips[1];
    TArchive::TTripRow row;
    row.id = 7;
    row.serial = item.serial;
    row.start = second.start;
    row.end = second.end;
    row.settings = second.settings;
    QString error;
    const auto readings = kept_readings(original, row, &error);
    ASSERT_TRUE(readings) << error.toStdString();
    const TExperiment& trip = *device.trips[1];
    ASSERT_EQ(readings->readings.size(), trip.points.size());
    for (std::size_t i = 0; i < trip.points.size(); ++i) {
        EXPECT_EQ(readings->readings[i].time, int64_t(trip.points[i].time));
        EXPECT_EQ(readings->readings[i].celsius, double(trip.points[i].temperature));
    }
    // The interval is the trip's period times 60, times max_dt, with a max_dt below 1 taken as 1.
    EXPECT_EQ(readings->interval, int64_t(trip.period) * 60 * std::max<int>(trip.max_dt, 1));
    EXPECT_EQ(readings->trip_id, 7);

    // A trip the record does not hold is refused, not made up.
    row.start += 60;
    // A start 60 s off matches no trip in the record, and an error is given.
    EXPECT_FALSE(kept_readings(original, row, &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(Exposure, KeptReadingsOfARadioTripAreTheSamplesWithinIt) {
    TArchive::TOriginal original;
    original.kind = QString::fromLatin1(kRecordRadio);
    // The record starts with 128 bytes the test fills with one repeated byte. Each sample after
    // that is a uint32 time and a float temperature in the host's byte order, 8 bytes in all.
    original.log_record = QByteArray(128, '\x11');
    const auto put = [&](uint32_t time, float celsius) {
        original.log_record.append(reinterpret_cast<const char*>(&time), 4);
        original.log_record.append(reinterpret_cast<const char*>(&celsius), 4);
    };
    put(uint32_t(kT0 - 60), 1.0f); // before the trip
    put(uint32_t(kT0), 4.5f);
    put(uint32_t(kT0 + 60), 5.25f);
    put(uint32_t(kT0 + 120), 9.0f); // after it
    TArchive::TTripRow row;
    row.start = kT0;
    row.end = kT0 + 60;
    const TParametersBytes settings = to_bytes(default_parameters());
    row.settings = QByteArray(reinterpret_cast<const char*>(settings.data()), qsizetype(settings.size()));
    QString error;
    const auto readings = kept_readings(original, row, &error);
    // Only the samples at kT0 and kT0 + 60 are kept: both trip ends are inclusive, and the samples
    // before and after the trip are dropped.
    ASSERT_TRUE(readings) << error.toStdString();
    ASSERT_EQ(readings->readings.size(), 2u);
    EXPECT_EQ(readings->readings[0].time, kT0);
    EXPECT_EQ(readings->readings[1].celsius, 5.25);

    original.log_record.chop(3); // a sample cut short: the record is damaged
    // Chopping 3 bytes leaves a 5-byte tail that is no whole sample, and the whole record is
    // refused rather than read up to that point.
    EXPECT_FALSE(kept_readings(original, row, &error));
}

} // namespace
} // namespace qm
