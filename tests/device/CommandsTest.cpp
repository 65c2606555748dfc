/*
 * Checks that device commands send the expected request bytes to a simulated logger and change the
 * device object only as the logger's answers allow. Each test fixes the clock, connects a TSimLink
 * to a plain simulated logger and then calls commands on the device. It then looks at the frames
 * the logger received, the reports sent over the link, or the device's own fields. frames() leaves
 * out the first frame, the one the attach sent, so index 0 is the test's own first command.
 */
#include "device/Commands.h"

#include "SimLink.h"
#include "device/Clock.h"
#include "device/DeviceUSB.h"
#include "settings/Defaults.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

using test::TSimLink;

// Lets expected frames mix command codes and characters; each int becomes one uint8_t.
std::vector<uint8_t> hex(std::initializer_list<int> bytes) {
    return {bytes.begin(), bytes.end()};
}

class Commands : public ::testing::Test {
protected:
    void SetUp() override {
        // A fixed clock keeps time-dependent requests the same on every run; TearDown passes an
        // empty function to undo it.
        set_unix_clock([] { return int64_t{1760000000}; });
        ASSERT_TRUE(link.connect());
        device = link.device();
    }
    void TearDown() override { set_unix_clock({}); }

    // The frames the logger received after the attach.
    std::vector<std::vector<uint8_t>> frames() const {
        auto all = link.logger->frames();
        all.erase(all.begin());
        return all;
    }

    TSimLink link{test::plain_logger()};
    std::unique_ptr<TDeviceUSB> device;
};

TEST_F(Commands, RequestBytes) {
    ASSERT_TRUE(device->Login());
    ASSERT_TRUE(device->Start(1700000040));
    ASSERT_TRUE(device->ResetMonitor());
    ASSERT_TRUE(device->RadioStart());
    ASSERT_TRUE(device->RadioControl({1, 2, 3}));
    ASSERT_TRUE(device->SetPassword("123456"));

    const auto f = frames();
    ASSERT_EQ(f.size(), 6u);
    EXPECT_EQ(f[0], hex({0x0B, '5', '8', '2', '9', '4', '7'}));
    // Start's time goes out as four little-endian bytes: 1700000040 is 0x6553F128, sent as 28 F1
    // 53 65.
    EXPECT_EQ(f[1], hex({0x08, 0x28, 0xF1, 0x53, 0x65}));
    EXPECT_EQ(f[2], hex({0x05}));
    EXPECT_EQ(f[3], hex({0x18}));
    EXPECT_EQ(f[4], hex({0x14, 1, 2, 3}));
    EXPECT_EQ(f[5], hex({0x03, '1', '2', '3', '4', '5', '6'}));
    // SetPassword changes both the device's copy and the password the logger holds.
    EXPECT_EQ(device->password, QByteArray("123456"));
    EXPECT_EQ(link.logger->password(), QByteArray("123456"));
}

TEST_F(Commands, WriteTextRightAlignsTheTextInBlocks) {
    struct Case {
        int length;
        std::size_t request_bytes;
        std::size_t reports;
    };
    // With length 3 the request is one 33-byte block; lengths 0, 32 and 1024 are multiples of 32
    // and still begin with a whole block of padding, so 32 gives 66 bytes and 1024 gives 33
    // blocks, 1089 bytes.
    for (const Case c : {Case{3, 33, 1}, Case{32, 66, 2}, Case{0, 33, 1}, Case{1024, 1089, 18}}) {
        SCOPED_TRACE(c.length);
        QByteArray text(c.length, 'x');
        for (int i = 0; i < c.length; ++i)
            text[i] = char('a' + i % 26);
        const std::vector<uint8_t> request = write_text_request(text);
        ASSERT_EQ(request.size(), c.request_bytes);

        // Block 1: the code, zero padding, then the first length mod 32 bytes; then whole 32-byte blocks.
        const std::size_t head = std::size_t(c.length) % 32;
        EXPECT_EQ(request[0], CMD_WRITE_TEXT);
        for (std::size_t i = 1; i <= 32 - head; ++i)
            EXPECT_EQ(request[i], 0) << i;
        std::vector<uint8_t> carried;
        // Gathers the 32 bytes after the code in each 33-byte block; the text must be their last
        // length bytes.
        for (std::size_t block = 0; block < request.size() / 33; ++block) {
            EXPECT_EQ(request[block * 33], CMD_WRITE_TEXT);
            carried.insert(carried.end(), request.begin() + std::ptrdiff_t(block * 33 + 1),
                           request.begin() + std::ptrdiff_t(block * 33 + 33));
        }
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(carried.data()), qsizetype(carried.size()))
                      .right(c.length),
                  text);

        // Reports already sent by earlier cases are counted first, so the difference is what this
        // WriteText sent.
        const std::size_t out_before = link.reports->out().size();
        ASSERT_TRUE(device->WriteText(text));
        const auto out = link.reports->out();
        EXPECT_EQ(out.size() - out_before, c.reports);
        if (c.length == 1024) {
            EXPECT_EQ(out.back()[1], 35);
        }
    }
}

TEST_F(Commands, WriteSettingsTakesTheRecordOnlyOnSuccess) {
    ASSERT_TRUE(device->Login());
    TParameters p = default_parameters();
    p.period = 3;
    ASSERT_TRUE(device->WriteSettings(p));
    EXPECT_EQ(device->settings, p);
    EXPECT_EQ(link.logger->settings(), p);
    EXPECT_EQ(frames().back().size(), 57u);

    // With the logger unplugged the write fails, and the device keeps the last record the logger
    // accepted.
    link.bus->unplug(link.path);
    TParameters q = p;
    q.period = 9;
    EXPECT_FALSE(device->WriteSettings(q));
    EXPECT_EQ(device->settings, p);
}

TEST_F(Commands, LoginDecidesOwnerModeAsTheNextInfoShows) {
    ASSERT_TRUE(device->ReadInfo());
    EXPECT_FALSE(device->owner());
    ASSERT_TRUE(device->Login());
    ASSERT_TRUE(device->ReadInfo());
    EXPECT_TRUE(device->owner());
    // Login with this password still returns true; only the next ReadInfo shows that owner mode
    // was not granted.
    device->password = "000000";
    ASSERT_TRUE(device->Login());
    ASSERT_TRUE(device->ReadInfo());
    EXPECT_FALSE(device->owner());
}

TEST_F(Commands, ReadLogOncePerDeviceObject) {
    ASSERT_TRUE(device->ReadInfo());
    ASSERT_TRUE(device->ReadLog());
    const std::size_t sent = link.reports->out().size();
    // The second call succeeds on the log already read and sends nothing.
    EXPECT_TRUE(device->ReadLog());
    EXPECT_EQ(link.reports->out().size(), sent) << "the second read sends nothing";
}

TEST_F(Commands, ReadLogRefusesWithoutSending) {
    struct Case {
        const char* what;
        void (*change)(_dev_info_t&);
    };
    const Case cases[] = {
        {"no log present",
         [](_dev_info_t& i) {
             i.hardware &= uint8_t(~kHardwareLogPresent);
         }},
        {"a log above 16 MiB",
         [](_dev_info_t& i) {
             i.log_size = 16 * 1024 * 1024 + 1;
         }},
        {"a log shorter than the identity block",
         [](_dev_info_t& i) {
             i.log_size = 15;
         }},
    };
    ASSERT_TRUE(device->ReadInfo());
    const _dev_info_t read = *device->info;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the info as read, since the previous case changed it.
        device->info = read;
        c.change(*device->info);
        const std::size_t sent = link.reports->out().size();
        EXPECT_FALSE(device->ReadLog());
        EXPECT_FALSE(device->log_image.has_value());
        // Every refusal happens before any report goes out.
        EXPECT_EQ(link.reports->out().size(), sent);
    }
}

TEST_F(Commands, RadioReceiveFillsTheCallersFrame) {
    std::array<uint8_t, 32> frame;
    // Filled with 0x55 first, so the all-zero check shows that the call wrote every byte of the
    // caller's frame.
    frame.fill(0x55);
    ASSERT_TRUE(device->RadioReceive(frame));
    EXPECT_EQ(frames().back(), hex({0x10}));
    EXPECT_EQ(frame, (std::array<uint8_t, 32>{}));
}

TEST_F(Commands, CommandsWithoutAChannelFail) {
    // With no channel every command fails, and connected stays false.
    device->disconnect();
    EXPECT_FALSE(device->ReadInfo());
    EXPECT_FALSE(device->Login());
    EXPECT_FALSE(device->connected);
}

} // namespace
} // namespace qm
