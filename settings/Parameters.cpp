/*
 * Turns the logger's settings record into its 56 raw bytes and back, compares records byte for
 * byte, and changes or checks thresholds and the zone count within the record's rules.
 * set_threshold and set_zone_count change one field at a time and refuse any change that breaks
 * the order or the ranges. parameters_fault checks a whole record that came from outside before it
 * is used.
 */
#include "settings/Parameters.h"

#include "settings/Conversions.h"

#include <cstring>

namespace qm {

TParametersBytes to_bytes(const TParameters& p) {
    TParametersBytes bytes;
    // Copies the packed record exactly as it lies in memory; the header's asserts fix its size,
    // layout and byte order.
    std::memcpy(bytes.data(), &p, bytes.size());
    return bytes;
}

std::optional<TParameters> parameters_from_bytes(std::span<const uint8_t> bytes) {
    // Bytes past the first 56 are ignored.
    if (bytes.size() < kParametersSize)
        return std::nullopt;
    TParameters p;
    std::memcpy(&p, bytes.data(), kParametersSize);
    return p;
}

bool operator==(const TParameters& a, const TParameters& b) {
    // Unused slots count too, so two records that differ only past threshold_count compare
    // unequal.
    return to_bytes(a) == to_bytes(b);
}

double lower_temperature_limit(uint8_t sensor) {
    return sensor == kSensorExternal ? -80.0 : -40.0;
}

double threshold_celsius(const TParameters& p, int slot) {
    if (slot < 0 || slot >= p.threshold_count || slot >= kZoneSlots)
        return kUpperTemperatureLimit;
    return threshold_to_celsius(p.zones[slot].threshold);
}

bool set_threshold(TParameters& p, int slot, double celsius) {
    if (slot < 0 || slot >= p.threshold_count || slot >= kZoneSlots)
        return false;
    // Both limits are strict: with the internal sensor, exactly -40.0 °C is refused.
    if (celsius <= lower_temperature_limit(p.sensor) || celsius >= kUpperTemperatureLimit)
        return false;
    // A value equal to a neighbour's is refused, so thresholds stay strictly increasing.
    if (slot > 0 && celsius <= threshold_celsius(p, slot - 1))
        return false;
    if (slot < p.threshold_count - 1 && celsius >= threshold_celsius(p, slot + 1))
        return false;
    p.zones[slot].threshold = celsius_to_threshold(celsius);
    return true;
}

bool set_zone_count(TParameters& p, int zones) {
    // Zones 3..9 map to thresholds 2..8; for example, 5 zones give threshold_count 4.
    if (zones < 3 || zones > kZoneSlots + 1)
        return false;
    p.threshold_count = static_cast<uint8_t>(zones - 1);
    // Keeps normal_index within 0..threshold_count-2, the range parameters_fault demands;
    // normal_index 4 with 4 zones becomes 1.
    if (p.normal_index > zones - 3)
        p.normal_index = static_cast<uint8_t>(zones - 3);
    return true;
}

std::optional<QString> parameters_fault(const TParameters& p) {
    if (p.sensor != kSensorInternal && p.sensor != kSensorExternal)
        return QStringLiteral("sensor is %1; it must be 0 (internal) or 1 (external probe)").arg(p.sensor);
    // Checked before normal_index and the loop, so later checks index zones only within the array.
    if (p.threshold_count < 2 || p.threshold_count > kZoneSlots)
        return QStringLiteral("threshold_count is %1; it must lie in 2..8").arg(p.threshold_count);
    if (p.normal_index > p.threshold_count - 2)
        return QStringLiteral("normal_index is %1; with threshold_count %2 it must lie in 0..%3")
            .arg(p.normal_index)
            .arg(p.threshold_count)
            .arg(p.threshold_count - 2);
    if (p.period < 1)
        return QStringLiteral("period is 0; it must be at least 1 minute");
    if (p.max_dt > 15)
        return QStringLiteral("max_dt is %1; it must lie in 0..15 periods").arg(p.max_dt);
    const double lower = lower_temperature_limit(p.sensor);
    // Only slots in use are checked; bytes in unused slots may hold anything.
    for (int i = 0; i < p.threshold_count; ++i) {
        const zone_limit_t& zone = p.zones[i];
        const double celsius = threshold_to_celsius(zone.threshold);
        if (celsius <= lower || celsius >= kUpperTemperatureLimit)
            return QStringLiteral("threshold of zone slot %1 is %2 °C; it must lie between %3 and %4 °C")
                .arg(i)
                .arg(celsius, 0, 'f', 2)
                .arg(lower, 0, 'f', 1)
                .arg(kUpperTemperatureLimit, 0, 'f', 1);
        if (i > 0 && zone.threshold <= p.zones[i - 1].threshold)
            return QStringLiteral("threshold of zone slot %1 (%2 °C) is not above that of slot %3 (%4 °C)")
                .arg(i)
                .arg(celsius, 0, 'f', 2)
                .arg(i - 1)
                .arg(threshold_to_celsius(p.zones[i - 1].threshold), 0, 'f', 2);
        if (zone.counter_type != kCounterCumulative && zone.counter_type != kCounterResettable)
            return QStringLiteral("counter_type of zone slot %1 is %2; it must be 0 or 1")
                .arg(i)
                .arg(zone.counter_type);
        // Values 60000..65534 are refused; 65535 means not limited.
        if (zone.minutes_allowed > kMaxMinutesAllowed && zone.minutes_allowed != kMinutesNotLimited)
            return QStringLiteral("minutes_allowed of zone slot %1 is %2; it must lie in 0..%3 or be 65535")
                .arg(i)
                .arg(zone.minutes_allowed)
                .arg(kMaxMinutesAllowed);
    }
    // Checks run in a fixed order, and only the first fault found is reported.
    return std::nullopt;
}

} // namespace qm
