#pragma once

#include <QString>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace qm {

static_assert(std::endian::native == std::endian::little,
              "records are exchanged with the logger byte for byte, little-endian");

constexpr int kZoneSlots = 8;
constexpr std::size_t kParametersSize = 56;

#pragma pack(push, 1)

// One zone threshold and the limits of the excursion zone it bounds.
struct zone_limit_t {
    int16_t threshold;        // °C × 256
    uint8_t counter_type;     // 0 cumulative, 1 resettable
    uint8_t entries_allowed;  // 255: not limited
    uint16_t minutes_allowed; // 0xFFFF: not limited
};

// The logger's settings, byte for byte as they travel to the logger, sit in its log and in a .QSB file.
struct TParameters {
    uint8_t sensor;          // 0 internal, 1 external probe
    uint8_t threshold_count; // thresholds in use, 2..8
    uint8_t normal_index;    // slot of the normal zone's lower threshold
    zone_limit_t zones[kZoneSlots];
    uint8_t period;      // minutes, 1..255
    uint8_t max_dt;      // longest gap between stored points, in periods, 0..15
    int16_t max_dtdt;    // °C per period × 256
    uint8_t start_delay; // minutes
};

#pragma pack(pop)

static_assert(sizeof(zone_limit_t) == 6);
static_assert(sizeof(TParameters) == kParametersSize);
static_assert(offsetof(TParameters, zones) == 3);
static_assert(offsetof(TParameters, period) == 51);
static_assert(offsetof(TParameters, max_dtdt) == 53);
static_assert(offsetof(TParameters, start_delay) == 55);

constexpr uint8_t kEntriesNotLimited = 255;
constexpr uint16_t kMinutesNotLimited = 0xFFFF;
constexpr uint16_t kMaxMinutesAllowed = 59999;
constexpr uint8_t kCounterCumulative = 0;
constexpr uint8_t kCounterResettable = 1;
constexpr uint8_t kSensorInternal = 0;
constexpr uint8_t kSensorExternal = 1;

constexpr double kUpperTemperatureLimit = 55.0;

using TParametersBytes = std::array<uint8_t, kParametersSize>;

TParametersBytes to_bytes(const TParameters& p);
// The first 56 bytes as a record; nothing when there are fewer.
std::optional<TParameters> parameters_from_bytes(std::span<const uint8_t> bytes);

bool operator==(const TParameters& a, const TParameters& b);

// The sensor's lower limit: thresholds lie strictly above it.
double lower_temperature_limit(uint8_t sensor);

// Threshold of a slot in °C; slots at or above the count in use (or outside the record) read as 55.0 °C.
double threshold_celsius(const TParameters& p, int slot);

// Moves one threshold, keeping them strictly increasing and strictly inside the sensor's range.
// A refused move leaves the record unchanged and returns false.
bool set_threshold(TParameters& p, int slot, double celsius);

// Sets the number of zones (3..9); the normal zone moves down when it would no longer fit.
// Slots beyond the new count keep their bytes.
bool set_zone_count(TParameters& p, int zones);

// Why a record from a file, a log or a logger cannot be used as it stands, naming the field; nothing when it
// is sound. Every range of the record is checked: a window built on a broken record indexes past its rows,
// and one sent back would break the logger.
std::optional<QString> parameters_fault(const TParameters& p);

} // namespace qm
