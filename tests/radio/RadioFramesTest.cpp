/*
 * Tests the byte layouts that radio frames, pings, clone images, broadcasts and reports are built
 * from and decoded into. Raw frames are built by hand or by the build functions, decoded by the
 * functions under test, and checked field by field. The helpers `ping_frame` and `places_of` work
 * as a pair: one stores in each ring place a temperature that names the place, the other reads the
 * place back from each decoded sample.
 */
#include "radio/RadioFrames.h"

#include "device/Crc16.h"
#include "settings/Defaults.h"
#include "trips/LogFormat.h"

#include <cstring>
#include <gtest/gtest.h>

namespace qm {
namespace {

// Fills `_ping_msg_t` and copies its bytes into the frame, so the decoder sees the raw layout.
// With `ring_info` 0x00 and `data_word` 0 the ping decodes as a beacon.
TRadioFrame ping_frame(uint8_t ring_info, uint16_t data_word = 1) {
    _ping_msg_t ping{};
    ping.monitor_state = 3;
    ping.ring_info = ring_info;
    // Place i holds i + 1 °C, so a decoded sample tells the place it came from.
    for (int i = 0; i < kRingPlaces; ++i)
        put_ring_sample(ping.samples, i, i + 1);
    ping.data_word = data_word;
    std::memcpy(ping.sender_id, "R101", 4);
    TRadioFrame frame;
    std::memcpy(frame.data(), &ping, sizeof ping);
    return frame;
}

// Inverts the `i + 1` encoding of `ping_frame`, so 5 °C reads back as place 4.
std::vector<int> places_of(const TPing& ping) {
    std::vector<int> places;
    for (const TRadioSample& s : ping.samples)
        places.push_back(int(s.celsius) - 1);
    return places;
}

// The upper bits of `ring_info` shrink the number of places returned, and the rest moves the
// oldest one. For example, 0x35 yields 13 places beginning at 8, and 0xF0 yields only place 15.
TEST(RadioFrames, RingOrderFollowsEmptyPlacesAndWriteIndex) {
    const struct {
        uint8_t ring_info;
        std::vector<int> places;
    } cases[] = {
        {0x00, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        {0x35, {8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4}},
        {0x0F, {15, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
        {0xF0, {15}},
    };
    for (const auto& c : cases) {
        const TPing ping = decode_ping(ping_frame(c.ring_info), 5, 1'000'000);
        EXPECT_EQ(places_of(ping), c.places) << "ring_info " << int(c.ring_info);
    }
}

// A period argument of 5 gives 300 s between samples. The last of the 13 samples is stamped `now`,
// and the first is 12 × 300 = 3600 s earlier.
TEST(RadioFrames, SampleTimesStepBackByThePeriodFromNow) {
    const TPing ping = decode_ping(ping_frame(0x35), 5, 1'000'000);
    ASSERT_EQ(ping.samples.size(), 13u);
    EXPECT_EQ(ping.samples.back().time, 1'000'000);
    EXPECT_EQ(ping.samples.front().time, 1'000'000 - 12 * 300);
    EXPECT_EQ(ping.monitor_state, 3);
    EXPECT_FALSE(ping.beacon);
    EXPECT_EQ(std::string(ping.sender.data(), 4), "R101");
    EXPECT_TRUE(decode_ping(ping_frame(0x00, 0), 5, 0).beacon);
}

// Three bytes hold two signed 12-bit values in sixteenths of a degree. Sample 0 is 0x34 plus the
// low nibble of 0x12: 0x234 = 564, and 564 / 16 = 35.25. Sample 1 is the high nibble plus 0xAB:
// 0xAB1 = 2737, which is −1359 as a signed value, and −1359 / 16 = −84.9375.
TEST(RadioFrames, PackedGroupHoldsTwoSignedTwelveBitSamples) {
    uint8_t samples[24] = {0x34, 0x12, 0xAB};
    EXPECT_FLOAT_EQ(ring_sample(samples, 0), 35.25f);
    EXPECT_FLOAT_EQ(ring_sample(samples, 1), -84.9375f);
    uint8_t packed[24] = {};
    put_ring_sample(packed, 0, 35.25);
    put_ring_sample(packed, 1, -84.9375);
    EXPECT_EQ((std::vector<uint8_t>{packed[0], packed[1], packed[2]}),
              (std::vector<uint8_t>{0x34, 0x12, 0xAB}));
}

// After the 96-byte head, a text of n > 0 bytes takes n / 32 + 1 blocks of 32. So 31 bytes need
// 128 in all, but 32 bytes need 160. The text is right-aligned, with zeros before it.
TEST(RadioFrames, CloneImageLengthAndTextPlacement) {
    const struct {
        int text_length;
        std::size_t image_length;
    } cases[] = {{0, 96}, {32, 160}, {40, 160}, {31, 128}, {64, 192}};
    for (const auto& c : cases) {
        const QByteArray text(c.text_length, 'x');
        const std::vector<uint8_t> image =
            build_clone_image("582947", 1700000000, default_parameters(), text);
        ASSERT_EQ(image.size(), c.image_length) << c.text_length;
        const std::size_t text_start = image.size() - std::size_t(c.text_length);
        for (std::size_t i = 96; i < image.size(); ++i)
            EXPECT_EQ(image[i], i < text_start ? 0 : 'x') << "byte " << i << " of text " << c.text_length;
    }
}

// The head holds the password in bytes 0–5 and the start time in bytes 6–9 (little-endian). The
// settings follow from byte 10. A CRC16 over bytes 0–65 sits at bytes 66–67, low byte first, and
// 0xFF fills bytes 68–95.
TEST(RadioFrames, CloneHeadCarriesPasswordStartSettingsCrcAndFiller) {
    const std::vector<uint8_t> image = build_clone_image("582947", 0x11223344, default_parameters(), {});
    EXPECT_EQ(std::string(image.begin(), image.begin() + 6), "582947");
    EXPECT_EQ(read_le32(image.data() + 6), 0x11223344u);
    const TParametersBytes settings = to_bytes(default_parameters());
    EXPECT_TRUE(std::equal(settings.begin(), settings.end(), image.begin() + 10));
    EXPECT_EQ(image[66] | image[67] << 8, crc16(image.data(), 66));
    EXPECT_TRUE(std::all_of(image.begin() + 68, image.begin() + 96, [](uint8_t b) { return b == 0xFF; }));
}

// Slots are numbered from 1, four bytes each, starting at byte 6. That is why two names end at
// byte 14 and the rest stays zero. A zeroed slot reads as an empty optional, and six names still
// fit.
TEST(RadioFrames, BroadcastSlotsInOrderAndFreeWhenZero) {
    const std::vector<TRadioName> names = {{'R', '1', '0', '1'}, {'R', '1', '0', '3'}};
    const TRadioFrame frame = build_broadcast(4, true, names);
    EXPECT_EQ(frame[0], 4);
    EXPECT_EQ(frame[1], 1);
    EXPECT_EQ(broadcast_slot(frame, 1), names[0]);
    EXPECT_EQ(broadcast_slot(frame, 2), names[1]);
    EXPECT_FALSE(broadcast_slot(frame, 3));
    EXPECT_TRUE(std::all_of(frame.begin() + 14, frame.end(), [](uint8_t b) { return b == 0; }));
    const std::vector<TRadioName> six(6, TRadioName{'A', 'B', 'C', 'D'});
    EXPECT_EQ(broadcast_slot(build_broadcast(0, false, six), 5), six[0]);
}

// A transfer opens only where the sender stands in the same slot of the frame before and the frame on the air.
TEST(RadioFrames, AReportSlotMustNameTheSenderInBothFrames) {
    const TRadioName r101{'R', '1', '0', '1'}, r102{'R', '1', '0', '2'}, r103{'R', '1', '0', '3'};
    const std::vector<TRadioName> all{r101, r102, r103}, shifted{r102, r103}, none;
    struct TCase {
        const char* what;
        std::vector<TRadioName> previous;
        std::vector<TRadioName> live;
        TRadioName sender;
        std::optional<int> slot;
    };
    // Only the first case matches: R103 is third in both lists, so the slot is 3.
    const std::vector<TCase> cases = {
        {"standing still", all, all, r103, 3},
        {"moved up a slot (the report of another came)", all, shifted, r102, std::nullopt},
        {"moved, and the slot it had names another", all, shifted, r103, std::nullopt},
        {"named only on the air", shifted, all, r101, std::nullopt},
        {"asked no more", all, none, r101, std::nullopt},
        {"never asked", shifted, shifted, r101, std::nullopt},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(report_slot_of(build_broadcast(3, false, c.previous), build_broadcast(2, false, c.live), c.sender),
                  c.slot)
            << c.what;
}

// Flipping one bit of byte 70 makes `decode_report` return no value at all, rather than a report
// with one wrong field.
TEST(RadioFrames, ReportWithWrongCrcIsDroppedWhole) {
    TRadioReport report;
    report.start_time = 1700000000;
    report.end_time = 1700003600;
    report.settings = default_parameters();
    report.zone_stats[2] = {75, 0, 40, 2};
    report.status = 2;
    report.memory_used = 64;
    report.battery_level = 128;
    std::array<uint8_t, kRadioReportSize> bytes = build_report(report);
    const std::optional<TRadioReport> decoded = decode_report(bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->end_time, report.end_time);
    EXPECT_EQ(uint16_t{decoded->zone_stats[2].total_minutes}, 75);
    EXPECT_EQ(uint8_t{decoded->zone_stats[2].entries}, 2);
    EXPECT_EQ(uint16_t{decoded->battery_level}, 128);
    bytes[70] ^= 1;
    EXPECT_FALSE(decode_report(bytes));
}

// The request carries its offset in byte 0 only. The acknowledgement reads bytes 0–1 as a
// little-endian offset: 0x20 + 0x01 × 256 = 0x120.
TEST(RadioFrames, BlockRequestAndAcknowledgementOffsets) {
    const TRadioFrame request = build_block_request(96);
    EXPECT_EQ(request[0], 96);
    EXPECT_TRUE(std::all_of(request.begin() + 1, request.end(), [](uint8_t b) { return b == 0; }));
    TRadioFrame ack{};
    ack[0] = 0x20;
    ack[1] = 0x01;
    EXPECT_EQ(clone_acknowledged_offset(ack), 0x120);
}

// A lowercase letter or a NUL byte anywhere makes the name invalid.
TEST(RadioFrames, LoggerNamesAreDigitsAndCapitals) {
    EXPECT_TRUE(valid_logger_name({'A', '1', 'B', '2'}));
    EXPECT_FALSE(valid_logger_name({'a', '1', 'B', '2'}));
    EXPECT_FALSE(valid_logger_name({'\0', '1', 'B', '2'}));
}

} // namespace
} // namespace qm
