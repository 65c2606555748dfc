/*
 * Fills a settings record with fixed built-in values; the overload that returns a record wraps the
 * one that fills one in place.
 */
#include "settings/Defaults.h"

namespace qm {

void default_parameters(TParameters& p) {
    p.sensor = kSensorInternal;
    p.threshold_count = 7;
    p.normal_index = 2; // normal zone 2.0 .. 8.0 °C
    // Thresholds are stored as °C × 256, so -128 is -0.5 °C; times are minutes, so 2880 is 48 h.
    p.zones[0] = {-20 * 256, kCounterResettable, 0, 0};
    p.zones[1] = {-128, kCounterResettable, kEntriesNotLimited, 60};
    p.zones[2] = {2 * 256, kCounterResettable, kEntriesNotLimited, kMinutesNotLimited};
    p.zones[3] = {8 * 256, kCounterCumulative, kEntriesNotLimited, 2880};
    p.zones[4] = {20 * 256, kCounterCumulative, kEntriesNotLimited, 1200};
    p.zones[5] = {30 * 256, kCounterCumulative, kEntriesNotLimited, 600};
    p.zones[6] = {45 * 256, kCounterCumulative, kEntriesNotLimited, 60};
    p.zones[7] = {55 * 256, kCounterCumulative, 0, 0};
    // Period 1 with max_dt 5 allows a five-minute gap between stored points.
    p.period = 1;
    p.max_dt = 5;
    p.max_dtdt = 128; // 0.5 °C per period
    p.start_delay = 0;
}

TParameters default_parameters() {
    TParameters p;
    default_parameters(p);
    return p;
}

} // namespace qm
