#pragma once

#include "trips/Experiment.h"

#include <QString>
#include <cstdint>

namespace qm {

// The texts of a trip, its zones and its points, shared by the trips window, the CSV export and the
// report. Words and units come from the shared string table in the active language; numbers always use a
// decimal point; times are UTC moved by `offset` seconds.

QString time_zone_text(int64_t offset);

QString trip_start_text(const TExperiment& trip, int64_t offset);
QString trip_end_text(const TExperiment& trip, int64_t offset);
QString trip_duration_text(const TExperiment& trip);
QString trip_points_text(const TExperiment& trip);
QString trip_max_text(const TExperiment& trip);
QString trip_min_text(const TExperiment& trip);
QString trip_mean_text(const TExperiment& trip);
QString trip_mkt_text(const TExperiment& trip);
QString trip_sensor_text(const TExperiment& trip);
QString trip_period_text(const TExperiment& trip);
QString trip_dtdt_text(const TExperiment& trip);
QString trip_dt_text(const TExperiment& trip);
QString trip_normal_zone_text(const TExperiment& trip);
QString trip_start_delay_text(const TExperiment& trip);
QString trip_monitor_text(const TExperiment& trip);

// Temperatures: "%.1f" and the degree unit; NaN as an em dash.
QString temperature_text(double celsius);

// Zone texts of threshold slot i.
int zone_number(const TParameters& settings, int slot);
QString zone_band_text(const TParameters& settings, int slot);
QString zone_counter_type_text(const TParameters& settings, int slot);
QString zone_time_allowed_text(const TParameters& settings, int slot);
QString zone_entries_allowed_text(const TParameters& settings, int slot);
QString zone_total_time_text(const TExperiment& trip, int slot);
QString zone_entry_time_text(const TExperiment& trip, int slot);
QString zone_entries_text(const TExperiment& trip, int slot);

// Point texts of point k.
struct TPointTexts {
    QString number;
    QString date;
    QString time;
    QString offset; // since the trip's first point
    QString temperature;
};
TPointTexts point_texts(const TExperiment& trip, std::size_t k, int64_t offset);

// "#2 [v] 14.10.2015 22:06 - 15.10.2015 10:00": trip numbers count from 1, oldest first.
QString trip_selector_text(const TExperiment& trip, int number, int64_t offset);

// The name proposed for an exported trip, without extension: hardware code, serial text, trip number.
QString export_file_name(uint8_t hardware, const QString& serial_text, int number);

} // namespace qm
