/*
 * Builds TExperiment trips from synthetic readings and checks what they derive. Under the default
 * parameters this covers the band of each temperature, the dwells, per-zone entries and minutes,
 * the mean and the mean kinetic temperature, and whether any zone limit is broken. The helpers
 * only lay out times and temperatures. Every expectation concerns band_of, in_zone, is_violated
 * and the fields of the built trip.
 */
#include "trips/Experiment.h"

#include "settings/Defaults.h"

#include <cmath>
#include <gtest/gtest.h>

namespace qm {
namespace {

// Points one period (a minute) apart from time 0.
point_vector_t minute_points(std::initializer_list<double> temperatures) {
    point_vector_t points;
    uint32_t t = 0;
    for (double c : temperatures) {
        points.push_back({t, float(c)});
        t += 60;
    }
    return points;
}

// Lays the pieces end to end with no gap: {{2, 5.0}, {1, 9.0}} gives (0, 5), (60, 5), (120, 9).
point_vector_t runs(std::initializer_list<std::pair<int, double>> pieces) {
    point_vector_t points;
    uint32_t t = 0;
    for (const auto& [count, celsius] : pieces)
        for (int i = 0; i < count; ++i, t += 60)
            points.push_back({t, float(celsius)});
    return points;
}

TEST(Bands, WithTheDefaults) {
    const TParameters d = default_parameters();
    // With the defaults, 5.0 falls in band 3 and 8.0 in band 4. in_zone takes a band and a zone
    // slot, and band 4 belongs to slot 3.
    EXPECT_EQ(band_of(d, 5.0), 3);
    EXPECT_EQ(band_of(d, 8.0), 4);
    EXPECT_TRUE(in_zone(d, 4, 3)) << "8.0 counts in the hot zone at or above 8.0";
    EXPECT_EQ(band_of(d, 2.0), 3);
    EXPECT_FALSE(in_zone(d, 3, 2)) << "2.0 is not below 2.0";
    // -25.0 lies in the lowest band, which slots 0 to 2 all contain.
    EXPECT_EQ(band_of(d, -25.0), 0);
    for (int slot : {0, 1, 2})
        EXPECT_TRUE(in_zone(d, 0, slot));
    EXPECT_EQ(band_of(d, 60.0), 7);
}

TEST(Experiment, OnePoint) {
    const TExperiment trip(default_parameters(), minute_points({-25.0}), {});
    ASSERT_EQ(trip.dwells.size(), 1u);
    // A single reading spans no time, so its dwell lasts 0, and mean and MKT come out as NaN
    // rather than the reading itself.
    EXPECT_EQ(trip.dwells[0].duration, 0u);
    EXPECT_EQ(trip.t_max, -25.0f);
    EXPECT_EQ(trip.t_min, -25.0f);
    EXPECT_TRUE(std::isnan(trip.t_mean));
    EXPECT_TRUE(std::isnan(trip.mkt));
    // The unary plus makes small integer counters print as numbers in failure messages.
    EXPECT_EQ(+trip.zone_stats[0].entries, 1);
    EXPECT_EQ(+trip.zone_stats[0].total_minutes, 0);
    EXPECT_TRUE(is_violated(trip)) << "no entry is allowed below -20.0";
}

TEST(Experiment, DwellsAndZoneStatistics) {
    const TExperiment trip(default_parameters(), minute_points({5.0, 9.0, 5.0}), {});
    ASSERT_EQ(trip.dwells.size(), 2u);
    EXPECT_EQ(trip.dwells[0].first_index, 0u);
    EXPECT_EQ(trip.dwells[0].last_index, 0u);
    EXPECT_EQ(trip.dwells[0].band, 3);
    EXPECT_EQ(trip.dwells[0].duration, 0u);
    // The 9.0 reading starts a band-4 dwell that runs to index 2, where 5.0 ends it. That dwell
    // counts two points and 120 s.
    EXPECT_EQ(trip.dwells[1].first_index, 1u);
    EXPECT_EQ(trip.dwells[1].last_index, 2u);
    EXPECT_EQ(trip.dwells[1].count, 2u);
    EXPECT_EQ(trip.dwells[1].band, 4);
    EXPECT_EQ(trip.dwells[1].duration, 120u) << "60 s and one period";
    // Slot 3 holds band 4's stay: one entry of two minutes.
    EXPECT_EQ(+trip.zone_stats[3].entries, 1);
    EXPECT_EQ(+trip.zone_stats[3].total_minutes, 2);
    EXPECT_EQ(+trip.zone_stats[3].max_run_minutes, 2);
    EXPECT_FALSE(is_violated(trip));
}

TEST(Experiment, ConstantTemperatureGivesItsMeanAndMkt) {
    point_vector_t points;
    for (uint32_t t = 0; t <= 3600; t += 60)
        points.push_back({t, 5.0f});
    const TExperiment trip(default_parameters(), points, {});
    // Sixty-one readings over an hour, all at 5.0, give 5.0 for both, within rounding.
    EXPECT_NEAR(trip.t_mean, 5.0f, 1e-5);
    EXPECT_NEAR(trip.mkt, 5.0f, 1e-4);
}

TEST(Experiment, MktWeighsWarmSpellsMoreThanTheMean) {
    const TExperiment trip(default_parameters(), runs({{60, 2.0}, {60, 20.0}}), {});
    // An hour at 2.0 and then an hour at 20.0 puts the mean between the two. MKT's exponential
    // weighting pulls it further toward the warm hour.
    EXPECT_GT(trip.mkt, trip.t_mean);
}

TEST(Experiment, CounterTypeDecides) {
    // Two separate 45-minute stays below -0.5 °C.
    const point_vector_t points = runs({{10, 5.0}, {45, -1.0}, {10, 5.0}, {45, -1.0}, {10, 5.0}});
    // Both stays together make 90 minutes against a 60-minute allowance. The cumulative counter
    // adds them and is violated; the resettable counter judges the longest stay, 45 minutes, and
    // is not.
    for (uint8_t counter : {kCounterCumulative, kCounterResettable}) {
        TParameters p = default_parameters();
        p.zones[1].counter_type = counter;
        p.zones[1].minutes_allowed = 60;
        p.zones[1].entries_allowed = kEntriesNotLimited;
        const TExperiment trip(p, points, {});
        EXPECT_EQ(+trip.zone_stats[1].total_minutes, 90);
        EXPECT_EQ(+trip.zone_stats[1].max_run_minutes, 45);
        EXPECT_EQ(+trip.zone_stats[1].entries, 2);
        EXPECT_EQ(is_violated(trip), counter == kCounterCumulative);
    }
}

TEST(Experiment, NotLimitedNeverViolates) {
    TParameters p = default_parameters();
    p.zones[3].minutes_allowed = kMinutesNotLimited;
    p.zones[3].entries_allowed = kEntriesNotLimited;
    // About 5000 minutes in band 4, far past 2880, still breaks nothing once both limits are off.
    const TExperiment trip(p, runs({{1, 5.0}, {5000, 9.0}, {1, 5.0}}), {});
    EXPECT_GT(+trip.zone_stats[3].total_minutes, 2880);
    EXPECT_FALSE(is_violated(trip));
}

TEST(Experiment, CountersSaturate) {
    point_vector_t alternating;
    // Every odd k is at 9.0, which makes 350 entries into slot 3, capped at 255.
    for (uint32_t k = 0; k < 700; ++k)
        alternating.push_back({k * 60, k % 2 ? 9.0f : 5.0f});
    const TExperiment many(default_parameters(), alternating, {});
    EXPECT_EQ(+many.zone_stats[3].entries, 255);

    // The last reading comes 70000 minutes after the second, and both minute counters stop at
    // 65535.
    const point_vector_t long_stay = {{0, 5.0f}, {60, 9.0f}, {60 + 70000u * 60, 9.0f}};
    const TExperiment long_trip(default_parameters(), long_stay, {});
    EXPECT_EQ(+long_trip.zone_stats[3].total_minutes, 65535);
    EXPECT_EQ(+long_trip.zone_stats[3].max_run_minutes, 65535);
}

TEST(Experiment, RecordOutsideItsRangesIsStillBuilt) {
    TParameters p = default_parameters();
    // Both values lie beyond their ranges, yet the trip must still be built, and band_of must stay
    // within kZoneSlots.
    p.threshold_count = 200;
    p.normal_index = 250;
    const TExperiment trip(p, minute_points({5.0, 60.0, -60.0}), {});
    EXPECT_EQ(trip.dwells.size(), 2u);
    EXPECT_LE(band_of(p, 100.0), kZoneSlots);
    EXPECT_TRUE(is_violated(trip)) << "-60 °C enters the zone below -20 °C, where no entry is allowed";
    // point(3) lies past the three readings and gives a point with time 0.
    EXPECT_EQ(trip.point(3).time, 0u);
}

} // namespace
} // namespace qm
