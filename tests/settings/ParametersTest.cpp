/*
 * Checks the parameter record: its serialised default bytes, its per-slot thresholds in 1/256 °C,
 * the moves set_threshold and set_zone_count allow, and parameters_fault, whose text names a field
 * out of range. Each test starts from default_parameters and changes one thing, so a result points
 * at that change.
 */
#include "settings/Parameters.h"

#include "settings/Defaults.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(DefaultParameters, SerialiseToTheKnownBytes) {
    const TParametersBytes expected = {
        0x00, 0x07, 0x02, 0x00, 0xEC, 0x01, 0x00, 0x00, 0x00, 0x80, 0xFF, 0x01, 0xFF, 0x3C,
        0x00, 0x00, 0x02, 0x01, 0xFF, 0xFF, 0xFF, 0x00, 0x08, 0x00, 0xFF, 0x40, 0x0B, 0x00,
        0x14, 0x00, 0xFF, 0xB0, 0x04, 0x00, 0x1E, 0x00, 0xFF, 0x58, 0x02, 0x00, 0x2D, 0x00,
        0xFF, 0x3C, 0x00, 0x00, 0x37, 0x00, 0x00, 0x00, 0x00, 0x01, 0x05, 0x80, 0x00, 0x00,
    };
    // The default record must match these bytes exactly and also pass the range check.
    EXPECT_EQ(to_bytes(default_parameters()), expected);
    EXPECT_FALSE(parameters_fault(default_parameters()).has_value());
}

TEST(Parameters, ThresholdsOfUnusedSlotsReadAsUpperLimit) {
    TParameters p = default_parameters();
    // Slot 1 holds -128, read as -0.5 °C. Slots 7 and 8, past the count in use, and a negative
    // slot all read as the 55 °C upper limit.
    EXPECT_DOUBLE_EQ(threshold_celsius(p, 1), -0.5);
    EXPECT_DOUBLE_EQ(threshold_celsius(p, 7), 55.0);
    EXPECT_DOUBLE_EQ(threshold_celsius(p, 8), 55.0);
    EXPECT_DOUBLE_EQ(threshold_celsius(p, -1), 55.0);
}

TEST(Parameters, ThresholdMoves) {
    struct Case {
        const char* what;
        uint8_t sensor;
        int slot;
        double celsius;
        bool accepted;
        int16_t stored; // threshold of the slot afterwards
    };
    // A move is taken only strictly between its neighbours, and a refused move leaves the default,
    // such as -128 in slot 1 or -5120 (-20 °C) in slot 0. Accepted values are celsius × 256
    // truncated toward zero: -1.5 gives -384, and -0.50490625 gives -129.256, stored as -129. The
    // first slot's floor is -40 °C on the internal sensor and -80 °C with sensor 1, and the last
    // slot in use must stay below 55 °C.
    const Case cases[] = {
        {"inside the neighbours", 0, 1, -1.5, true, -384},
        {"truncated toward zero", 0, 1, -0.50390625 - 0.001, true, -129},
        {"onto the lower neighbour", 0, 1, -20.0, false, -128},
        {"onto the upper neighbour", 0, 1, 2.0, false, -128},
        {"the first slot onto the internal limit", 0, 0, -40.0, false, -5120},
        {"the first slot just above the internal limit", 0, 0, -39.5, true, -10112},
        {"the first slot below the internal limit with a probe", 1, 0, -79.0, true, -20224},
        {"the first slot onto the probe's limit", 1, 0, -80.0, false, -5120},
        {"the last slot in use onto 55 °C", 0, 6, 55.0, false, 11520},
        {"the last slot in use below 55 °C", 0, 6, 54.5, true, 13952},
        {"a slot beyond the count in use", 0, 7, 50.0, false, 14080},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TParameters p = default_parameters();
        p.sensor = c.sensor;
        EXPECT_EQ(set_threshold(p, c.slot, c.celsius), c.accepted);
        EXPECT_EQ(int16_t{p.zones[c.slot].threshold}, c.stored);
    }
}

TEST(Parameters, ZoneCountChange) {
    TParameters p = default_parameters();
    p.normal_index = 5;
    // Four zones take three thresholds. The normal index 5 no longer fits and comes out as 1, not
    // as the last zone.
    ASSERT_TRUE(set_zone_count(p, 4));
    EXPECT_EQ(p.threshold_count, 3);
    EXPECT_EQ(p.normal_index, 1);
    EXPECT_EQ(int{p.zones[6].threshold}, 45 * 256); // slots beyond the count keep their bytes

    ASSERT_TRUE(set_zone_count(p, 9));
    EXPECT_EQ(p.threshold_count, 8);
    EXPECT_EQ(p.normal_index, 1);

    // Zone counts below 3 or above 9 are refused and change nothing.
    EXPECT_FALSE(set_zone_count(p, 2));
    EXPECT_FALSE(set_zone_count(p, 10));
    EXPECT_EQ(p.threshold_count, 8);
}

TEST(Parameters, FaultNamesTheBrokenField) {
    struct Case {
        const char* field;
        void (*breaks)(TParameters&);
    };
    // Each case breaks one field of a valid record, and the fault text must contain that field's
    // name. The breaks are 9 or 1 thresholds, a normal index of 6, a zero period, a slot equal to
    // or below its lower neighbour, an unknown sensor, a max_dt over 15, slot 0 on the -40 °C
    // limit, slot 6 on 55 °C, and bad zone fields.
    const Case cases[] = {
        {"threshold_count",
         [](TParameters& p) {
             p.threshold_count = 9;
         }},
        {"threshold_count",
         [](TParameters& p) {
             p.threshold_count = 1;
         }},
        {"normal_index",
         [](TParameters& p) {
             p.normal_index = 6;
         }},
        {"period",
         [](TParameters& p) {
             p.period = 0;
         }},
        {"slot 3",
         [](TParameters& p) {
             p.zones[3].threshold = p.zones[2].threshold;
         }},
        {"slot 1",
         [](TParameters& p) {
             p.zones[1].threshold = -30 * 256;
         }},
        {"sensor",
         [](TParameters& p) {
             p.sensor = 2;
         }},
        {"max_dt",
         [](TParameters& p) {
             p.max_dt = 16;
         }},
        {"slot 0 is -40.00",
         [](TParameters& p) {
             p.zones[0].threshold = -40 * 256; // the internal sensor's limit itself
         }},
        {"slot 6 is 55.00",
         [](TParameters& p) {
             p.zones[6].threshold = 55 * 256;
         }},
        {"counter_type of zone slot 2",
         [](TParameters& p) {
             p.zones[2].counter_type = 7;
         }},
        {"minutes_allowed of zone slot 4",
         [](TParameters& p) {
             p.zones[4].minutes_allowed = 60000;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        TParameters p = default_parameters();
        c.breaks(p);
        const auto fault = parameters_fault(p);
        ASSERT_TRUE(fault.has_value());
        EXPECT_TRUE(fault->contains(QLatin1String(c.field))) << fault->toStdString();
    }
}

TEST(Parameters, TheProbeReachesLowerThanTheInternalSensor) {
    TParameters p = default_parameters();
    // -60 °C is under the internal sensor's -40 °C floor but is allowed once the external probe is
    // chosen.
    p.zones[0].threshold = -60 * 256;
    EXPECT_TRUE(parameters_fault(p).has_value());
    p.sensor = kSensorExternal;
    EXPECT_FALSE(parameters_fault(p).has_value());
}

TEST(Parameters, UnusedSlotsMayHoldAnything) {
    TParameters p = default_parameters();
    ASSERT_TRUE(set_zone_count(p, 3));
    // Slot 5 lies past the three zones in use, so even the lowest int16 passes the check.
    p.zones[5].threshold = -32768;
    EXPECT_FALSE(parameters_fault(p).has_value());
}

} // namespace
} // namespace qm
