/*
 * Converts settings fields between stored and shown units: thresholds in 1/256 °C, gaps in
 * periods, rates in 1/256 °C per period and zone times in minutes. Conversions back into the
 * record clamp or refuse values that the fields cannot hold.
 */
#include "settings/Conversions.h"

#include "settings/Parameters.h"

#include <cmath>
#include <limits>

namespace qm {
namespace {

constexpr int kMaxDtPeriods = 15;
// 32767 / 256 · 60: the largest rate in °C/h that fits the field at a period of one minute.
constexpr double kMaxRatePerHourAtOneMinute = 7679.765625;

// Clamps to the int16 range, so 40000 gives 32767.
int16_t truncate_to_int16(double value) {
    const double t = std::trunc(value);
    if (!(t >= std::numeric_limits<int16_t>::min())) // NaN lands here too
        return std::numeric_limits<int16_t>::min();
    if (t > std::numeric_limits<int16_t>::max())
        return std::numeric_limits<int16_t>::max();
    return static_cast<int16_t>(t);
}

} // namespace

double threshold_to_celsius(int16_t threshold) {
    return threshold / 256.0;
}

// -0.5 °C gives -128; 2.3 °C gives trunc(588.8) = 588.
int16_t celsius_to_threshold(double celsius) {
    return truncate_to_int16(celsius * 256.0);
}

int max_dt_to_minutes(uint8_t max_dt, uint8_t period) {
    return int{period} * max_dt;
}

std::optional<uint8_t> max_dt_from_minutes(int minutes, uint8_t period) {
    if (period == 0 || minutes < 0 || minutes > kMaxDtPeriods * period)
        return std::nullopt;
    // At period 2, 7 minutes gives floor(3.5 + 0.5) = 4 periods.
    return static_cast<uint8_t>(std::floor(double(minutes) / period + 0.5));
}

int max_dtdt_to_per_hour(int16_t max_dtdt, uint8_t period) {
    if (period == 0)
        return 0;
    // 128 at period 1 gives 0.5 · 60 = 30 °C/h.
    return static_cast<int>(std::floor(max_dtdt / 256.0 * 60.0 / period + 0.5));
}

int max_dtdt_per_hour_limit(uint8_t period) {
    if (period == 0)
        return 0;
    return static_cast<int>(std::floor(kMaxRatePerHourAtOneMinute / period + 0.5));
}

std::optional<int16_t> max_dtdt_from_per_hour(double per_hour, uint8_t period) {
    if (period == 0 || std::isnan(per_hour) || per_hour > max_dtdt_per_hour_limit(period))
        return std::nullopt;
    // At period 1 the limit is 7680, and 7680 · 256 / 60 = 32768 is clamped to 32767.
    return truncate_to_int16(per_hour * period / 60.0 * 256.0);
}

THoursMinutes minutes_allowed_to_hours(uint16_t minutes_allowed) {
    return {minutes_allowed / 60, minutes_allowed % 60};
}

bool minutes_allowed_is_limited(uint16_t minutes_allowed) {
    return minutes_allowed != kMinutesNotLimited;
}

uint16_t minutes_allowed_from_hours(int hours, int minutes) {
    // long long keeps hours · 60 from overflowing an int; 1 h 30 gives 90.
    const long long total = static_cast<long long>(hours) * 60 + minutes;
    if (total < 0 || total >= 60000)
        return kMinutesNotLimited;
    return static_cast<uint16_t>(total);
}

} // namespace qm
