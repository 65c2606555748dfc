/*
 * Checks the conversions between the values the settings show and the integers they are stored as:
 * thresholds in 1/256 °C, the largest step per period, the largest rate per hour, and the allowed
 * time in minutes, with 0xFFFF meaning no limit.
 */
#include "settings/Conversions.h"

#include <gtest/gtest.h>
#include <optional>

namespace qm {
namespace {

TEST(Conversions, Threshold) {
    EXPECT_DOUBLE_EQ(threshold_to_celsius(-128), -0.5);
    // 8 °C × 256 = 2048. Results beyond 16 bits are held at 32767 and -32768.
    EXPECT_EQ(celsius_to_threshold(8.0), 2048);
    EXPECT_EQ(celsius_to_threshold(-0.999), -255); // toward zero, not down
    EXPECT_EQ(celsius_to_threshold(500.0), 32767);
    EXPECT_EQ(celsius_to_threshold(-500.0), -32768);
}

TEST(Conversions, MaxDt) {
    struct Case {
        int minutes;
        uint8_t period;
        std::optional<uint8_t> stored;
    };
    // Minutes are divided by the period and rounded half up. A zero period, a negative count, or
    // more than 15 periods is refused.
    const Case cases[] = {
        {5, 1, 5},
        {7, 2, 4}, // floor(3.5 + 0.5)
        {30, 2, 15},
        {31, 2, std::nullopt}, // more than 15 periods
        {-1, 1, std::nullopt},
        {0, 0, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(max_dt_from_minutes(c.minutes, c.period), c.stored)
            << c.minutes << " min at " << int(c.period);
    EXPECT_EQ(max_dt_to_minutes(5, 2), 10);
}

TEST(Conversions, MaxDtDt) {
    struct Case {
        double per_hour;
        uint8_t period;
        std::optional<int16_t> stored;
    };
    // The cases fit stored = per hour × period × 256 / 60. So 30 × 1 × 256 / 60 = 128, and 3840 ×
    // 2 × 256 / 60 = 32768, which is held at 32767, while 3841 is refused.
    const Case cases[] = {
        {30, 1, 128},
        {7680, 1, 32767}, // the largest entry accepted at one minute, held to 16 bits
        {7681, 1, std::nullopt},
        {3840, 2, 32767},
        {3841, 2, std::nullopt},
        {15, 2, 128},
        {30, 0, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(max_dtdt_from_per_hour(c.per_hour, c.period), c.stored)
            << c.per_hour << " at " << int(c.period);

    EXPECT_EQ(max_dtdt_to_per_hour(128, 1), 30);
    EXPECT_EQ(max_dtdt_to_per_hour(128, 2), 15);
    EXPECT_EQ(max_dtdt_to_per_hour(32767, 1), 7680);
    EXPECT_EQ(max_dtdt_per_hour_limit(1), 7680);
    // At period 255 the largest stored value reads back as 30 per hour, so the limit shrinks as
    // the period grows.
    EXPECT_EQ(max_dtdt_per_hour_limit(255), 30);
}

TEST(Conversions, AllowedTime) {
    // The result is hours × 60 plus minutes, so 999 h 59 min gives 59999. Minutes outside 0–59,
    // hours past 999 or negative values give 0xFFFF.
    EXPECT_EQ(minutes_allowed_from_hours(999, 59), 59999);
    EXPECT_EQ(minutes_allowed_from_hours(999, 60), 0xFFFF);
    EXPECT_EQ(minutes_allowed_from_hours(1000, 0), 0xFFFF);
    EXPECT_EQ(minutes_allowed_from_hours(0, -1), 0xFFFF);
    EXPECT_EQ(minutes_allowed_from_hours(48, 0), 2880);

    const THoursMinutes shown = minutes_allowed_to_hours(2880 + 59);
    EXPECT_EQ(shown.hours, 48);
    EXPECT_EQ(shown.minutes, 59);
    // 0xFFFF means no limit, while 0 is a limit of zero minutes.
    EXPECT_FALSE(minutes_allowed_is_limited(0xFFFF));
    EXPECT_TRUE(minutes_allowed_is_limited(0));
}

} // namespace
} // namespace qm
