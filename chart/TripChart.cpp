/*
 * Turns a trip into chart points: one per reading at its local time, with a null point wherever
 * two readings lie further apart than the gap limit. Labels go on the first and last points and on
 * the points around each break, found by walking chart and trip indices together. Last come the
 * green band from the trip's normal zone and ranges wide enough to hold the readings and the band.
 */
#include "chart/TripChart.h"

#include "settings/Parameters.h"
#include "text/Formats.h"
#include "text/StringTable.h"

#include <algorithm>

namespace qm {

QStringList point_tip(const TExperiment& trip, std::size_t k, int64_t offset) {
    const point_t p = trip.point(k);
    const QDateTime local = local_time(p.time, offset);
    // The first line is the date, the second the clock time, a bullet and the temperature to one
    // decimal with its unit text.
    return {short_date(local), clock_time(local) + QStringLiteral(" • ") +
                                   QString::asprintf("%.1f", p.temperature) + ids(IDS_92)};
}

void plot_trip(TChart& chart, const TExperiment& trip, int64_t offset) {
    chart.clear();
    if (trip.points.empty())
        return;
    // The gap limit is 2 * period * max_dt * 60, compared with differences of point times: with
    // period 5 and max_dt 3 it is 1800.
    const int64_t gap_limit = 2 * int64_t(trip.period) * trip.max_dt * 60;
    // Both ends are always labelled; a trip of one point gives {0, 0}, which the unique below
    // makes one label.
    std::vector<std::size_t> label_points{0, trip.points.size() - 1};
    // The 16 spare places are for gap points; more gaps still work, the vector just grows.
    chart.points.reserve(trip.points.size() + 16);
    for (std::size_t k = 0; k < trip.points.size(); ++k) {
        const point_t& p = trip.points[k];
        if (k > 0 && int64_t(p.time) - int64_t(trip.points[k - 1].time) > gap_limit) {
            TChartPoint gap;
            gap.null = true;
            chart.points.push_back(gap);
            // Two points before the break, the last before it, the first after it and the one
            // after that; k >= 2 keeps k - 2 from wrapping below zero, and k + 1 past the end is
            // dropped by the test.
            for (std::size_t around : {k >= 2 ? k - 2 : 0, k - 1, k, k + 1})
                if (around < trip.points.size())
                    label_points.push_back(around);
        }
        TChartPoint point;
        point.x = double(int64_t(p.time) + offset);
        point.y = p.temperature;
        point.source = k;
        chart.points.push_back(point);
    }
    // Sorted and made unique because the neighbourhoods of close breaks overlap, and the walk
    // below needs rising indices.
    std::sort(label_points.begin(), label_points.end());
    label_points.erase(std::unique(label_points.begin(), label_points.end()), label_points.end());
    // Chart points follow trip points in order, with a gap point before each break.
    std::size_t chart_index = 0;
    std::size_t trip_index = 0;
    for (std::size_t k : label_points) {
        // Walks over chart points, counting only real ones, until it stands on trip point k and
        // not on a gap. Example: with a break before trip point 5, chart points 0..4 are trip
        // 0..4, chart point 5 is the gap, and trip point 5 sits at chart point 6.
        while (trip_index < k || chart.points[chart_index].null) {
            if (!chart.points[chart_index].null)
                ++trip_index;
            ++chart_index;
        }
        chart.points[chart_index].label_visible = true;
        chart.points[chart_index].label = point_tip(trip, k, offset);
    }

    // The band runs between the thresholds at normal_index and the one after it.
    const double low = threshold_celsius(trip, trip.normal_index);
    const double high = threshold_celsius(trip, trip.normal_index + 1);
    chart.band = std::make_pair(low, high);
    // The value range takes in both the readings' extremes and the band, so the band is always in
    // view.
    chart.left_min = std::min(double(trip.t_min), low);
    chart.left_max = std::max(double(trip.t_max), high);
    // The time range spans the first to the last reading, in local time like the points.
    chart.bottom_min = double(int64_t(trip.points.front().time) + offset);
    chart.bottom_max = double(int64_t(trip.points.back().time) + offset);
}

} // namespace qm
