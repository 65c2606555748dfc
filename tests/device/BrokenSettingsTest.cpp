// Settings records from a logger's log pass the checker before anything uses them.
#include "SimLink.h"
#include "device/Commands.h"
#include "device/DeviceUSB.h"
#include "settings/Defaults.h"
#include "sim/LogImageBuilder.h"

#include <cstring>
#include <gtest/gtest.h>

namespace qm {
namespace {

// A field name that the problem text must contain, and a function that makes a default record fail
// the check on that field.
struct Broken {
    const char* field;
    void (*breaks)(TParameters&);
};

// Each entry changes one field of the defaults, so a refusal can only come from that field.
const Broken kBroken[] = {
    {"normal_index",
     [](TParameters& p) {
         p.normal_index = 200;
     }},
    {"threshold_count",
     [](TParameters& p) {
         p.threshold_count = 200;
     }},
    {"period",
     [](TParameters& p) {
         p.period = 0;
     }},
    {"slot 3",
     [](TParameters& p) {
         // Gives slot 3 the same threshold as slot 2.
         p.zones[3].threshold = p.zones[2].threshold;
     }},
    {"max_dt",
     [](TParameters& p) {
         p.max_dt = 99;
     }},
    {"sensor",
     [](TParameters& p) {
         p.sensor = 9;
     }},
};

// A log holding one trip: the settings record, a start time, six temperatures and an identity
// block that begins "QML1", with kLogEnd appended after the image.
std::vector<uint8_t> log_with(const TParameters& record) {
    TLogImageBuilder log;
    log.settings(record).start(1700000000);
    log.temperatures(std::vector<double>{3.0, 9.5, 9.5, 4.0, -25.0, 5.0});
    TIdentityBlock identity{};
    std::memcpy(identity.data(), "QML1", 4);
    std::vector<uint8_t> image = log.image(identity);
    image.push_back(kLogEnd);
    return image;
}

TEST(BrokenSettings, ARefusedLogRecordLeavesTheDefaultsAndSaysWhy) {
    for (const Broken& b : kBroken) {
        SCOPED_TRACE(b.field);
        TParameters record = default_parameters();
        b.breaks(record);
        TDevice device(test::kPassword);
        device.take_log_image(log_with(record));

        // The refused record is not taken as the device's settings; they stay the defaults.
        EXPECT_EQ(to_bytes(device.settings), to_bytes(default_parameters()));
        ASSERT_TRUE(device.settings_problem);
        EXPECT_TRUE(device.settings_problem->contains(QLatin1String(b.field)))
            << device.settings_problem->toStdString();
        QString problem;
        EXPECT_EQ(to_bytes(device.sound_first_log_settings(&problem)), to_bytes(default_parameters()));
        EXPECT_TRUE(problem.contains(QLatin1String(b.field)));

        // The trip is still there, with the record it was logged with and statistics that stay in range.
        ASSERT_EQ(device.trips.size(), 1u);
        // The trip keeps the broken record it was logged with, byte for byte.
        EXPECT_EQ(to_bytes(device.trips[0]->settings()), to_bytes(record));
        // EXPECT_LE allows a band equal to kZoneSlots, but none above it, whatever the broken
        // record held.
        for (const zone_dwell_t& d : device.trips[0]->dwells)
            EXPECT_LE(d.band, kZoneSlots);
    }
}

TEST(BrokenSettings, ASoundRecordIsTakenAsItIs) {
    TParameters record = default_parameters();
    record.period = 7;
    TDevice device(test::kPassword);
    device.take_log_image(log_with(record));
    EXPECT_EQ(device.settings.period, 7);
    EXPECT_FALSE(device.settings_problem);
    QString problem;
    EXPECT_EQ(device.sound_first_log_settings(&problem).period, 7);
    EXPECT_TRUE(problem.isEmpty());
}

TEST(BrokenSettings, ABrokenRecordNeverReachesTheLogger) {
    test::TSimLink link(test::plain_logger());
    ASSERT_TRUE(link.connect());
    const std::unique_ptr<TDeviceUSB> device = link.connected_device();
    ASSERT_TRUE(device);
    for (const Broken& b : kBroken) {
        TParameters record = default_parameters();
        b.breaks(record);
        EXPECT_FALSE(device->WriteSettings(record)) << b.field;
    }
    // Every frame the logger received since the connect is checked, so no refused write sent the
    // write-settings command.
    for (const std::vector<uint8_t>& frame : link.logger->frames())
        EXPECT_NE(frame[0], CMD_WRITE_SETTINGS);
    // A sound record still goes through after the refusals.
    EXPECT_TRUE(device->WriteSettings(default_parameters()));
}

} // namespace
} // namespace qm
