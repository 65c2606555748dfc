/*
 * Tests how TDeviceUSB turns the raw fields of its info record, its fault code and time, and a
 * read log image into display strings and an icon index. The fixture registers the shared string
 * table and picks English so the texts come from a known language. It also sets a UTC offset of
 * three hours, which every shown date and time is shifted by. Each test then edits info() in place
 * and checks the resulting text.
 */
#include "device/DeviceUSB.h"
#include "text/StringTable.h"

#include <cstring>
#include <gtest/gtest.h>

namespace qm {
namespace {

class DeviceTexts : public ::testing::Test {
protected:
    void SetUp() override {
        dispatcher.register_table(&shared_strings());
        dispatcher.set_active_language(LANG_ENGLISH);
        device.utc_offset = std::chrono::hours(3);
    }
    void TearDown() override { dispatcher.unregister_table(&shared_strings()); }

    _dev_info_t& info() { return *device.info; }

    TLangDispatcher dispatcher;
    TDeviceUSB device{u"QMSIM00000000001", "582947"};
};

// A new object shows placeholders: DEAD for the serial and zeros for the firmware; the two bytes
// checked are part of the record's starting contents.
TEST_F(DeviceTexts, FreshDeviceObject) {
    EXPECT_EQ(device.serial_text(), QStringLiteral("DEAD"));
    EXPECT_EQ(device.firmware_text(), QStringLiteral("0.0.0000"));
    EXPECT_EQ(device.status_text(), QStringLiteral("RESET"));
    EXPECT_EQ(device.monitor_text(), QStringLiteral("RESET"));
    EXPECT_EQ(device.mode_text(), QStringLiteral("CLIENT"));
    const auto* bytes = reinterpret_cast<const uint8_t*>(&*device.info);
    EXPECT_EQ(bytes[56], 0x80);
    EXPECT_EQ(bytes[57], 0x3E);
}

TEST_F(DeviceTexts, IdentityFromTheRecordOrTheLog) {
    // The name field gives the serial and fw_build is zero-padded to four digits; a name of only
    // blanks and control characters counts as missing and also resets the firmware text.
    info().fw_major = 4;
    info().fw_build = 618;
    std::memcpy(info().name, "0042", 4);
    EXPECT_EQ(device.serial_text(), QStringLiteral("0042"));
    EXPECT_EQ(device.firmware_text(), QStringLiteral("4.0.0618"));

    std::memcpy(info().name, " \x01\t ", 4);
    EXPECT_EQ(device.serial_text(), QStringLiteral("DEAD")) << "a blank name";
    EXPECT_EQ(device.firmware_text(), QStringLiteral("0.0.0000"));

    // Once a log image exists its header wins over the record: bytes 4 and 5 give major and minor,
    // bytes 6 and 7 a little-endian build (0x10 gives 0016), and bytes 8 to 11 the name.
    device.log_image = std::vector<uint8_t>{0, 0, 0, 0, 5, 1, 0x10, 0, 'L', 'O', 'G', '1', 0, 0, 0, 0, 0xFF};
    EXPECT_EQ(device.serial_text(), QStringLiteral("LOG1"));
    EXPECT_EQ(device.firmware_text(), QStringLiteral("5.1.0016"));
}

TEST_F(DeviceTexts, CaptionKeepsTheWindowsOwnPart) {
    // The hardware byte is shown in decimal (0x18 gives 24); a title that already carries a device
    // part has it replaced, keeping only the text before it.
    info().hardware = 0x18;
    std::memcpy(info().name, "0042", 4);
    EXPECT_EQ(device.caption(QStringLiteral("Quellmark2")), QStringLiteral("Quellmark2 - 0042 : 24"));
    EXPECT_EQ(device.caption(QStringLiteral("Quellmark2 - 0001 : 08")),
              QStringLiteral("Quellmark2 - 0042 : 24"));
}

TEST_F(DeviceTexts, StatusWithItsFaultPart) {
    // fault_code 0 adds the fault time and a REBOOT -> part; time 0 shifted by the fixture's three
    // hours gives 01.01.1970 03:00. Fault code 1 shows only the end reason, and WORKABLE shows no
    // reason part.
    info().status = STATUS_ENDED;
    info().end_reason = END_BATTERY;
    device.fault_code = 0;
    device.fault_time = 0;
    EXPECT_EQ(device.status_text(), QStringLiteral("ENDED : 01.01.1970 03:00 REBOOT -> BATTERY"));
    device.fault_code = 1;
    EXPECT_EQ(device.status_text(), QStringLiteral("ENDED : BATTERY"));
    info().status = STATUS_WORKABLE;
    EXPECT_EQ(device.status_text(), QStringLiteral("WORKABLE"));
}

TEST_F(DeviceTexts, CodesOutsideTheirListsGiveNoText) {
    // Monitor state 4 and status 3 are outside their lists and give empty text; status 2 is ENDED,
    // so an unknown end reason leaves just the prefix. A fault code of -1 becomes a huge unsigned
    // value and also gives no text.
    info().monitor_state = 4;
    info().status = 2;
    info().end_reason = 200;
    device.fault_code = 200;
    EXPECT_EQ(device.monitor_text(), QString());
    EXPECT_EQ(device.status_text(), QStringLiteral("ENDED : "));
    info().status = 3;
    EXPECT_EQ(device.status_text(), QString());
    device.fault_code = -1;
    EXPECT_EQ(fault_text(unsigned(device.fault_code)), QString());
}

TEST_F(DeviceTexts, Gauges) {
    // Level and voltage are in 256ths: 192/256 is 75% and 768/256 is 3.00 V. 159/256 is 62.1%
    // used, so 38% is what remains, beside the 128 kB log size. Only the volt letter changes with
    // the language.
    info().battery_level = 192;
    info().battery_voltage = 768;
    info().memory_used = 159; // 62.1 % used
    info().log_size = 128 * 1024;
    EXPECT_EQ(device.battery_text(), QStringLiteral("75% (3.00V)"));
    EXPECT_EQ(device.memory_text(), QStringLiteral("38% (128.0kB)"));

    dispatcher.set_active_language(LANG_RUSSIAN);
    EXPECT_EQ(device.battery_text(), QStringLiteral("75% (3.00В)"));
}

TEST_F(DeviceTexts, Resource) {
    struct Case {
        uint32_t since;
        uint32_t device_time;
        const char* text;
    };
    // The resource falls linearly from 100% to 0% over 730 days (63072000 s) from resource_since:
    // 365 days gives 50%, a clock before the start counts as no time passed, and twice the span
    // still gives 0%.
    const Case cases[] = {
        {1448668800, 1448668800, "100% (since 28.11.2015)"},          // no time passed
        {1448668800, 1448668000, "100% (since 28.11.2015)"},          // clock before the start
        {1448668800, 1448668800 + 63072000, "0% (since 28.11.2015)"}, // 730 days
        {1448668800, 1448668800 + 2 * 63072000, "0% (since 28.11.2015)"},
        {1448668800, 1448668800 + 31536000, "50% (since 28.11.2015)"},
    };
    std::memcpy(info().name, "0042", 4);
    for (const Case& c : cases) {
        info().resource_since = c.since;
        info().device_time = c.device_time;
        EXPECT_EQ(device.resource_text(), QString::fromUtf8(c.text));
    }
}

TEST_F(DeviceTexts, StartDelay) {
    // The delay is start_time minus the given time, cut down to whole minutes: 5 h 33 min 59 s
    // shows 5h. 33m. and one second shows 0h. 0m.; no time left gives a dash.
    info().start_time = 1000000;
    EXPECT_EQ(device.start_delay_text(1000000 - 1), QStringLiteral("0h. 0m."));
    EXPECT_EQ(device.start_delay_text(1000000 - (5 * 3600 + 33 * 60 + 59)), QStringLiteral("5h. 33m."));
    EXPECT_EQ(device.start_delay_text(1000000), QStringLiteral("—"));
}

TEST_F(DeviceTexts, TrayIconIndex) {
    info().monitor_state = 3;
    info().status = 2;
    EXPECT_EQ(device.tray_icon_index(), 11);
}

} // namespace
} // namespace qm
