/*
 * Turns a trip's settings and statistics into the display strings of the summary, the zone table,
 * the points table, the trip selector and export file names. Times are shown in local time by
 * adding an offset in seconds to UTC, and units are appended from IDS_ strings. Most per-slot
 * texts give an empty string for a slot beyond those in use.
 */
#include "trips/TripTexts.h"

#include "settings/Conversions.h"
#include "text/Formats.h"
#include "text/StringTable.h"

#include <cmath>
#include <cstdlib>

namespace qm {
namespace {

QString hours_text(double hours) {
    return QString::asprintf("%.2f", hours) + ids(IDS_77);
}

bool valid_slot(const TParameters& settings, int slot) {
    return slot >= 0 && slot < slots_in_use(settings);
}

// A last point earlier than the first gives 0 rather than a wrapped value.
int64_t trip_span(const TExperiment& trip) {
    if (trip.points.empty())
        return 0;
    const uint32_t first = trip.points.front().time;
    const uint32_t last = trip.points.back().time;
    return last > first ? int64_t(last - first) : 0;
}

} // namespace

QString time_zone_text(int64_t offset) {
    // Seconds below a minute are dropped: -16200 gives "UTC-4:30" and 10800 gives "UTC+3:00".
    const int64_t minutes = std::llabs(offset) / 60;
    return QString::asprintf("UTC%c%lld:%02lld", offset < 0 ? '-' : '+', static_cast<long long>(minutes / 60),
                             static_cast<long long>(minutes % 60));
}

QString trip_start_text(const TExperiment& trip, int64_t offset) {
    return trip.points.empty() ? QString() : short_date_time(local_time(trip.points.front().time, offset));
}

QString trip_end_text(const TExperiment& trip, int64_t offset) {
    return trip.points.empty() ? QString() : short_date_time(local_time(trip.points.back().time, offset));
}

QString trip_duration_text(const TExperiment& trip) {
    return hours_minutes_text(trip_span(trip));
}

QString trip_points_text(const TExperiment& trip) {
    return QString::number(trip.points.size());
}

QString temperature_text(double celsius) {
    // NaN, which compute_temperatures leaves for a trip without duration, is shown as a dash.
    if (std::isnan(celsius))
        return QStringLiteral("—");
    return QString::asprintf("%.1f", celsius) + ids(IDS_92);
}

QString trip_max_text(const TExperiment& trip) {
    return temperature_text(trip.t_max);
}
QString trip_min_text(const TExperiment& trip) {
    return temperature_text(trip.t_min);
}
QString trip_mean_text(const TExperiment& trip) {
    return temperature_text(trip.t_mean);
}
QString trip_mkt_text(const TExperiment& trip) {
    return temperature_text(trip.mkt);
}

QString trip_sensor_text(const TExperiment& trip) {
    return ids(trip.sensor == kSensorInternal ? IDS_5 : IDS_6);
}

QString trip_period_text(const TExperiment& trip) {
    return QString::number(trip.period) + ids(IDS_78);
}

QString trip_dtdt_text(const TExperiment& trip) {
    return QString::number(max_dtdt_to_per_hour(trip.max_dtdt, trip.period)) + ids(IDS_92) +
           QLatin1Char('/') + ids(IDS_77);
}

QString trip_dt_text(const TExperiment& trip) {
    return QString::number(max_dt_to_minutes(trip.max_dt, trip.period)) + ids(IDS_78);
}

QString trip_normal_zone_text(const TExperiment& trip) {
    const int n = trip.normal_index;
    // The normal zone lies between the threshold at normal_index and the next one.
    return QString::asprintf("%.1f", threshold_celsius(trip, n)) + ids(IDS_92) + QStringLiteral(" — ") +
           QString::asprintf("%.1f", threshold_celsius(trip, n + 1)) + ids(IDS_92);
}

QString trip_start_delay_text(const TExperiment& trip) {
    // A delay of 0 shows the IDS_81 text instead of a number.
    return trip.start_delay == 0 ? ids(IDS_81) : QString::number(trip.start_delay) + ids(IDS_78);
}

QString trip_monitor_text(const TExperiment& trip) {
    return ids(is_violated(trip) ? IDS_4 : IDS_1);
}

int zone_number(const TParameters& settings, int slot) {
    // Zone numbers leave a place for the normal zone: with normal index 1, slots 0 and 1 are zones
    // 1 and 2, and slot 2 is zone 4, so the normal zone is 3.
    return slot <= settings.normal_index ? slot + 1 : slot + 2;
}

QString zone_band_text(const TParameters& settings, int slot) {
    const QChar side = slot <= settings.normal_index ? QLatin1Char('<') : QLatin1Char('>');
    // Cold slots are marked '<' and hot ones '>'; the sign is always printed and the number padded
    // to six characters, as "  +2.0" or " -18.5".
    return side + QString::asprintf("%+6.1f", threshold_celsius(settings, slot)) + ids(IDS_92);
}

QString zone_counter_type_text(const TParameters& settings, int slot) {
    if (!valid_slot(settings, slot))
        return {};
    return ids(settings.zones[slot].counter_type == kCounterCumulative ? IDS_17 : IDS_18);
}

QString zone_time_allowed_text(const TParameters& settings, int slot) {
    if (!valid_slot(settings, slot))
        return {};
    const uint16_t minutes = settings.zones[slot].minutes_allowed;
    // 90 minutes show as "1.50" followed by the IDS_77 text.
    return minutes == kMinutesNotLimited ? ids(IDS_84) : hours_text(minutes / 60.0);
}

QString zone_entries_allowed_text(const TParameters& settings, int slot) {
    if (!valid_slot(settings, slot))
        return {};
    const uint8_t entries = settings.zones[slot].entries_allowed;
    return entries == kEntriesNotLimited ? ids(IDS_84) : QString::number(entries);
}

QString zone_total_time_text(const TExperiment& trip, int slot) {
    return valid_slot(trip, slot) ? hours_text(trip.zone_stats[slot].total_minutes / 60.0) : QString();
}

QString zone_entry_time_text(const TExperiment& trip, int slot) {
    return valid_slot(trip, slot) ? hours_text(trip.zone_stats[slot].max_run_minutes / 60.0) : QString();
}

QString zone_entries_text(const TExperiment& trip, int slot) {
    return valid_slot(trip, slot) ? QString::number(trip.zone_stats[slot].entries) : QString();
}

TPointTexts point_texts(const TExperiment& trip, std::size_t k, int64_t offset) {
    // The number shown is 1-based, and the elapsed time counts from the first point, 0 for a point
    // earlier than it; an index past the end reads as the zero point.
    const point_t p = trip.point(k);
    const int64_t local = int64_t(p.time) + offset;
    const uint32_t first = trip.point(0).time;
    return {QString::number(k + 1), short_date(local), clock_time(local),
            hours_minutes_text(p.time > first ? int64_t(p.time - first) : 0),
            temperature_text(p.temperature)};
}

QString trip_selector_text(const TExperiment& trip, int number, int64_t offset) {
    // For example "#3 [x] start - end", where x marks a violated trip and v any other.
    return QStringLiteral("#%1 [%2] %3 - %4")
        .arg(number)
        .arg(is_violated(trip) ? QLatin1Char('x') : QLatin1Char('v'))
        .arg(trip_start_text(trip, offset), trip_end_text(trip, offset));
}

QString export_file_name(uint8_t hardware, const QString& serial_text, int number) {
    // Hardware 7, serial text "1234" and trip 5 give "071234-05".
    return QString::asprintf("%02d", hardware) + serial_text + QString::asprintf("-%02d", number);
}

} // namespace qm
