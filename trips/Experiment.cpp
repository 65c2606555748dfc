/*
 * Derives a trip's statistics once, at construction. The points are cut into dwells, the dwells
 * are folded into per-slot zone statistics, and the points give the extremes, a time-weighted mean
 * and a mean kinetic temperature. Zone statistics read the dwells, so they must be computed after
 * them. The free functions judge the statistics against each slot's limits.
 */
#include "trips/Experiment.h"

#include "settings/Conversions.h"
#include "settings/Defaults.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qm {
namespace {

// Activation energy 83.144 kJ/mol over the gas constant 0.0083144 kJ/(mol·K).
constexpr double kH = 83.144 / 0.0083144;
constexpr double kKelvinOffset = 273.16;

// Counters stop at their largest value instead of wrapping round to small, harmless-looking numbers.
uint16_t add_minutes(uint16_t a, uint32_t b) {
    // Saturates: 65000 + 1000 gives 65535, not the wrapped 464.
    return static_cast<uint16_t>(std::min<uint32_t>(uint32_t{a} + b, std::numeric_limits<uint16_t>::max()));
}

uint8_t add_entry(uint8_t entries) {
    return entries == 255 ? entries : static_cast<uint8_t>(entries + 1);
}

} // namespace

int slots_in_use(const TParameters& settings) {
    return std::min<int>(settings.threshold_count, kZoneSlots);
}

// Returns the index of the first slot in use whose threshold lies strictly above the temperature:
// with thresholds of 2 and 8 °C, 5 °C gives band 1 and exactly 8 °C gives band 2.
uint8_t band_of(const TParameters& settings, double temperature) {
    const int in_use = slots_in_use(settings);
    for (int i = 0; i < in_use; ++i)
        if (threshold_to_celsius(settings.zones[i].threshold) > temperature)
            return static_cast<uint8_t>(i);
    return static_cast<uint8_t>(in_use);
}

bool in_zone(const TParameters& settings, uint8_t band, int slot) {
    // A trip logged with a broken record is still shown; its statistics take the normal zone as the
    // highest one the thresholds in use allow, so cold and hot zones stay on their sides of it.
    const int normal = std::clamp<int>(settings.normal_index, 0, std::max(slots_in_use(settings) - 2, 0));
    // Cold slots hold the bands at or below them, hot slots the bands above them: with normal
    // index 1, band 0 lies in slots 0 and 1, and band 4 in slots 2 and 3.
    return slot > normal ? slot < band : band <= slot;
}

TExperiment::TExperiment(const std::optional<TParameters>& settings, point_vector_t points_, QByteArray text)
    : TParameters(settings.value_or(default_parameters()))
    , points(std::move(points_))
    , info_text(std::move(text)) {
    // With no points every statistic stays zero and no dwell exists; the steps below read
    // points[0], so they need at least one point.
    if (points.empty())
        return;
    compute_dwells();
    compute_zone_stats();
    compute_temperatures();
}

point_t TExperiment::point(std::size_t index) const {
    return index < points.size() ? points[index] : point_t{0, 0.0f};
}

void TExperiment::compute_dwells() {
    const std::size_t n = points.size();
    zone_dwell_t open{0, 0, 0, 0, band_of(*this, points[0].temperature)};
    // The duration is the dwell's own time span plus, for every dwell but the first, one period
    // for the step in from the previous dwell: with period 5, points at 600 s and 1200 s give 900
    // s.
    auto close = [&](std::size_t last) {
        open.last_index = uint32_t(last);
        open.count = open.last_index - open.first_index + 1;
        const uint32_t first_time = points[open.first_index].time;
        const uint32_t last_time = points[last].time;
        open.duration = last_time > first_time ? last_time - first_time : 0;
        if (open.first_index != 0)
            open.duration += uint32_t(std::max<uint8_t>(period, 1)) * 60; // a period of 0 counts as 1 minute
        dwells.push_back(open);
    };
    // The last point always joins the open dwell, whatever its own band.
    uint8_t previous = open.band;
    // With one point the loop does not run, and the single dwell has count 1 and duration 0.
    for (std::size_t k = 1; k + 1 < n; ++k) {
        const uint8_t band = band_of(*this, points[k].temperature);
        if (band != previous) {
            close(k - 1);
            open = {uint32_t(k), 0, 0, 0, band};
        }
        previous = band;
    }
    close(n - 1);
}

void TExperiment::compute_zone_stats() {
    const int in_use = slots_in_use(*this);
    for (std::size_t d = 0; d < dwells.size(); ++d) {
        const zone_dwell_t& dwell = dwells[d];
        // Seconds are truncated per dwell: a 150 s dwell adds 2 minutes.
        const uint32_t minutes = dwell.duration / 60;
        for (int i = 0; i < in_use; ++i) {
            if (!in_zone(*this, dwell.band, i))
                continue;
            zone_stat_t& s = zone_stats[i];
            // An entry starts, and the run restarts, only when the slot's zone did not hold the
            // previous dwell; band 0 followed by band 1 stays one run for cold slot 1.
            if (d == 0 || !in_zone(*this, dwells[d - 1].band, i)) {
                s.run_minutes = 0;
                s.entries = add_entry(s.entries);
            }
            s.run_minutes = add_minutes(s.run_minutes, minutes);
            s.total_minutes = add_minutes(s.total_minutes, minutes);
            if (s.run_minutes > s.max_run_minutes)
                s.max_run_minutes = s.run_minutes;
        }
    }
}

void TExperiment::compute_temperatures() {
    t_max = t_min = points[0].temperature;
    double s1 = 0.0;
    double s2 = 0.0;
    for (std::size_t k = 0; k < points.size(); ++k) {
        t_max = std::max(t_max, points[k].temperature);
        t_min = std::min(t_min, points[k].temperature);
        if (k + 1 == points.size())
            break;
        // Each interval counts at the mean of its two ends: 4 °C at 0 s and 6 °C at 600 s add 3000
        // to s1, so t_mean is 5.
        const double m = (double(points[k].temperature) + double(points[k + 1].temperature)) * 0.5;
        const double dt =
            points[k + 1].time > points[k].time ? double(points[k + 1].time - points[k].time) : 0.0;
        s1 += m * dt;
        s2 += std::exp(-kH / (m + kKelvinOffset)) * dt;
    }
    const uint32_t first = points.front().time;
    const uint32_t last = points.back().time;
    const double d = last > first ? double(last - first) : 0.0;
    // A trip whose last point is not later than its first has no mean, so both values are NaN.
    if (d == 0.0) {
        t_mean = mkt = std::numeric_limits<float>::quiet_NaN();
        return;
    }
    t_mean = float(s1 / d);
    mkt = s2 != 0.0 ? float(-kH / std::log(s2 / d) - kKelvinOffset) : 0.0f;
}

bool time_limit_broken(const TExperiment& trip, int slot) {
    if (slot < 0 || slot >= slots_in_use(trip))
        return false;
    const zone_limit_t z = trip.zones[slot];
    const zone_stat_t s = trip.zone_stats[slot];
    // Cumulative counters are judged by total time in the zone, the others by the longest stay;
    // only exceeding the allowance breaks it, as with entries.
    const uint16_t used =
        z.counter_type == kCounterCumulative ? uint16_t{s.total_minutes} : uint16_t{s.max_run_minutes};
    return used > z.minutes_allowed;
}

bool entries_limit_broken(const TExperiment& trip, int slot) {
    if (slot < 0 || slot >= slots_in_use(trip))
        return false;
    return trip.zone_stats[slot].entries > trip.zones[slot].entries_allowed;
}

bool is_violated(const TExperiment& trip) {
    for (int i = 0; i < slots_in_use(trip); ++i)
        if (time_limit_broken(trip, i) || entries_limit_broken(trip, i))
            return true;
    return false;
}

} // namespace qm
