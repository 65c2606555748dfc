#pragma once

#include "settings/Parameters.h"

#include <QByteArray>
#include <cstdint>
#include <optional>
#include <vector>

namespace qm {

// One measurement.
struct point_t {
    uint32_t time; // Unix seconds, UTC
    float temperature;
};
static_assert(sizeof(point_t) == 8);

using point_vector_t = std::vector<point_t>;

// A maximal run of consecutive points in one temperature band.
struct zone_dwell_t {
    uint32_t first_index;
    uint32_t last_index;
    uint32_t count;
    uint32_t duration; // seconds
    uint8_t band;
};

#pragma pack(push, 1)
// Dwell statistics of the excursion zone of one threshold slot.
struct zone_stat_t {
    uint16_t total_minutes;
    uint16_t run_minutes; // the stay in progress while the statistics are accumulated
    uint16_t max_run_minutes;
    uint8_t entries;
};
#pragma pack(pop)
static_assert(sizeof(zone_stat_t) == 7);

// The band of a temperature: the number of thresholds in use at or below it.
uint8_t band_of(const TParameters& settings, double temperature);
// Whether a band lies in the excursion zone of threshold slot i (cold at or below the normal index,
// hot above it). Zones nest, so a band can lie in several.
bool in_zone(const TParameters& settings, uint8_t band, int slot);

// The slots of a record that may be read: never more than the eight that exist, whatever the record says.
int slots_in_use(const TParameters& settings);

// One trip: the settings it was logged with (its first 56 bytes), its points, and what follows from them.
// Everything is computed once, at construction.
class TExperiment : public TParameters {
public:
    TExperiment(const std::optional<TParameters>& settings, point_vector_t points, QByteArray info_text);

    zone_stat_t zone_stats[kZoneSlots]{};
    float t_max = 0.0f;
    float t_min = 0.0f;
    float mkt = 0.0f;
    float t_mean = 0.0f;
    std::vector<zone_dwell_t> dwells;
    point_vector_t points;
    QByteArray info_text; // Windows-1251

    const TParameters& settings() const { return *this; }
    // The point at an index; (0, 0.0) past the end.
    point_t point(std::size_t index) const;

private:
    void compute_dwells();
    void compute_zone_stats();
    void compute_temperatures();
};

// The thermo-monitor's verdict: some zone's time or entries went beyond what it allows.
bool is_violated(const TExperiment& trip);

// Whether the slot's time limit or entry limit is broken.
bool time_limit_broken(const TExperiment& trip, int slot);
bool entries_limit_broken(const TExperiment& trip, int slot);

} // namespace qm
