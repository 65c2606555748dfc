#pragma once

#include <cstdint>
#include <optional>

namespace qm {

// Conversions between the units stored in a settings record and the units shown to the user.
// Conversions from floating point truncate toward zero unless said otherwise.

double threshold_to_celsius(int16_t threshold);
// trunc(T · 256), held to the 16-bit range.
int16_t celsius_to_threshold(double celsius);

// Longest gap between stored points: stored in periods, shown in minutes.
int max_dt_to_minutes(uint8_t max_dt, uint8_t period);
// floor(minutes / period + 0.5); refused above 15 periods, below 0 or at a period of 0.
std::optional<uint8_t> max_dt_from_minutes(int minutes, uint8_t period);

// Rate-of-change limit: stored in °C per period × 256, shown in whole °C per hour.
int max_dtdt_to_per_hour(int16_t max_dtdt, uint8_t period);
// The largest rate in °C/h that the 16-bit field holds at this period.
int max_dtdt_per_hour_limit(uint8_t period);
// trunc(v · period / 60 · 256), at most 32767; refused above the limit or at a period of 0.
std::optional<int16_t> max_dtdt_from_per_hour(double per_hour, uint8_t period);

// Allowed time in a zone: stored in minutes, 0xFFFF meaning not limited.
struct THoursMinutes {
    int hours;
    int minutes;
};
THoursMinutes minutes_allowed_to_hours(uint16_t minutes_allowed);
bool minutes_allowed_is_limited(uint16_t minutes_allowed);
// hours · 60 + minutes; a total of 60000 or more, or below 0, means not limited.
uint16_t minutes_allowed_from_hours(int hours, int minutes);

} // namespace qm
