/*
 * Tests the HID channel against a simulated logger: opening with an attach report, slicing
 * requests into reports of a count byte and up to 62 payload bytes, gathering replies however they
 * are split, read time-outs, stopping, unplugging, refusing a second caller while busy and
 * dropping stale progress. Each test builds a TSimLink and connects it. It then drives Transfer
 * directly, or through the TDeviceUSB that link.device() returns, and checks the reports the
 * simulated bus recorded in each direction. The fixture pins the unix clock for every test and
 * clears it afterwards.
 */
#include "device/Communication.h"

#include "SimLink.h"
#include "device/Clock.h"
#include "device/Commands.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>

namespace qm {
namespace {

using test::TSimLink;

class FixedClock : public ::testing::Test {
protected:
    void SetUp() override {
        // Any time read by the code under test is the same on every run; TearDown passes an empty
        // function to undo this.
        set_unix_clock([] { return int64_t{1760000000}; });
    }
    void TearDown() override { set_unix_clock({}); }
};

// Sends the one-byte read-info command and receives the reply into the same buffer, sized
// kDevInfoSize; *ok carries Transfer's result.
std::vector<uint8_t> read_info(TCommunication& channel, bool* ok) {
    std::vector<uint8_t> buffer(kDevInfoSize, 0);
    buffer[0] = CMD_READ_INFO;
    *ok = channel.Transfer(buffer.data(), 1, int32_t(buffer.size()));
    return buffer;
}

// Raw bytes of the info record, so a reply can be compared with it byte for byte.
std::vector<uint8_t> bytes_of(const _dev_info_t& info) {
    const auto* p = reinterpret_cast<const uint8_t*>(&info);
    return {p, p + sizeof info};
}

using Channel = FixedClock;

// Connecting must send exactly one report: the report id, a count of 1 and the attach command; the
// serial read must be 16 characters, the length the wrong-length test steps either side of.
TEST_F(Channel, OpensWithTheAttachReportAndReadsTheSerial) {
    TSimLink link(test::plain_logger());
    ASSERT_TRUE(link.connect());
    EXPECT_EQ(link.channel->usb_serial().size(), 16u);
    EXPECT_NE(link.channel->device_handle(), 0u);
    const auto out = link.reports->out();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0][0], kReportId);
    EXPECT_EQ(out[0][1], 1);
    EXPECT_EQ(out[0][2], CMD_ATTACH);
}

// Each case splits the same read-info reply differently; the reply must match the logger's record
// whatever the split, and in_reports is how many input reports that takes.
TEST_F(Channel, ReplyInAnyReportSplitCompletesTheTransaction) {
    struct Case {
        const char* what;
        TSimLinkFaults faults;
        std::size_t in_reports;
    };
    std::vector<Case> cases(4);
    cases[0] = {"one report of 58", {}, 1};
    cases[1].what = "30 and 28";
    cases[1].faults.reply_chunks = {30, 28};
    cases[1].in_reports = 2;
    cases[2].what = "one report of 62, the first 58 used";
    cases[2].faults.pad_last_report = true;
    cases[2].in_reports = 1;
    cases[3].what = "a count byte beyond the report";
    cases[3].faults.overlong_count = true;
    cases[3].in_reports = 1;

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TSimLink link(test::plain_logger(), c.faults);
        ASSERT_TRUE(link.connect());
        bool ok = false;
        const std::vector<uint8_t> reply = read_info(*link.channel, &ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(reply, bytes_of(link.logger->info()));
        EXPECT_EQ(link.reports->in().size(), c.in_reports);
        // Two output reports: the attach from connect and the one read-info request.
        ASSERT_EQ(link.reports->out().size(), 2u);
        EXPECT_EQ(link.reports->out()[1][1], 1) << "a 1-byte request goes in one report";
    }
}

// A 66-byte request with no reply expected goes out as 62 + 4 payload bytes, each slice starting
// at byte 2 of its report, after the id and count.
TEST_F(Channel, LongRequestIsCutInto62ByteSlices) {
    TSimLink link(test::plain_logger());
    ASSERT_TRUE(link.connect());
    std::vector<uint8_t> request(66);
    for (std::size_t i = 0; i < request.size(); ++i)
        request[i] = i % 33 == 0 ? uint8_t(CMD_RADIO_SEND) : uint8_t(i);
    ASSERT_TRUE(link.channel->Transfer(request.data(), 66, 0));

    const auto out = link.reports->out();
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[1][1], 62);
    EXPECT_EQ(out[2][1], 4);
    EXPECT_EQ(0, std::memcmp(out[1].data() + 2, request.data(), 62));
    EXPECT_EQ(0, std::memcmp(out[2].data() + 2, request.data() + 62, 4));
    EXPECT_EQ(link.logger->frames().size(), 3u) << "attach and the two frames";
}

TEST_F(Channel, ReplyThatStopsHalfWayFailsAfterTheReadTimeout) {
    TSimLinkFaults faults;
    // The logger stops 29 bytes into the reply, so the transaction can only end by timing out; 450
    // ms leaves slack below the 500 ms named in the message.
    faults.silence_after_bytes = 29;
    TSimLink link(test::plain_logger(), faults);
    ASSERT_TRUE(link.connect());
    QElapsedTimer timer;
    timer.start();
    bool ok = true;
    read_info(*link.channel, &ok);
    EXPECT_FALSE(ok);
    EXPECT_GE(timer.elapsed(), 450) << "the channel waits out its 500 ms read time-out";
}

TEST_F(Channel, SerialOfTheWrongLengthNeverConnects) {
    // Serials of 15 and 17 characters: the channel's thread must end without calling the connected
    // callback, and the channel must be freed with it.
    for (const std::u16string serial : {u"QMSIM0000000001", u"QMSIM000000000001"}) {
        TSimLink link(test::plain_logger(), {}, serial);
        TCommunication::TOptions options;
        bool connected = false;
        std::weak_ptr<TCommunication> channel = TCommunication::Create(
            link.bus, link.path, [&](TCommunication&) { connected = true; }, options);
        ASSERT_TRUE(TCommunication::wait_all_ended(std::chrono::seconds(5)));
        // Lets any queued connected callback run, so a late one would still set connected before
        // the check.
        QCoreApplication::processEvents();
        EXPECT_FALSE(connected);
        EXPECT_TRUE(channel.expired()) << "the channel goes with its thread";
    }
}

// Stopping right after connect must free the channel once the last reference goes and must send
// nothing beyond the attach report.
TEST_F(Channel, StopWhileIdleEndsWithoutTraffic) {
    TSimLink link(test::plain_logger());
    ASSERT_TRUE(link.connect());
    std::weak_ptr<TCommunication> weak = link.channel;
    link.channel->Stop();
    link.channel.reset();
    ASSERT_TRUE(TCommunication::wait_all_ended(std::chrono::seconds(5)));
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(link.reports->out().size(), 1u) << "only the attach report";
    EXPECT_TRUE(link.reports->in().empty());
}

TEST_F(Channel, TransferOnAStoppedChannelFailsAtOnce) {
    TSimLink link(test::plain_logger());
    ASSERT_TRUE(link.connect());
    std::shared_ptr<TCommunication> held = link.channel; // a caller still holding it
    link.channel->Stop();
    // Waits for ended() so the Transfer below runs on a channel whose thread has surely finished;
    // it must return false.
    ASSERT_TRUE(test::pump_until([&] { return held->ended(); }));
    bool ok = true;
    read_info(*held, &ok);
    EXPECT_FALSE(ok);
}

TEST_F(Channel, UnplugMidTransferFailsAndRaisesTheRemoval) {
    TSimLoggerSetup setup = test::plain_logger();
    TSimLinkFaults faults;
    // With the unplug set after three reports, ReadInfo still succeeds but ReadLog must fail and
    // leave no log image, and the listener must report exactly this channel's handle as removed.
    faults.unplug_after_reports = 3;
    TSimLink link(std::move(setup), faults);
    std::vector<THidSystemHandle> removed;
    // The removal callback pushes under this mutex, and the final check takes it before reading
    // the list.
    std::mutex mutex;
    link.bus->set_listener({{}, [&](THidSystemHandle h) {
                                std::lock_guard lock(mutex);
                                removed.push_back(h);
                            }});
    ASSERT_TRUE(link.connect());
    auto device = link.device();
    ASSERT_TRUE(device->ReadInfo());
    EXPECT_FALSE(device->ReadLog());
    EXPECT_FALSE(device->log_image.has_value());
    std::lock_guard lock(mutex);
    EXPECT_EQ(removed, std::vector<THidSystemHandle>{link.channel->device_handle()});
}

TEST_F(Channel, SecondCallerWhileBusySendsNothingAndFails) {
    TSimLinkFaults faults;
    // Pacing at 1 ms keeps the log reply coming in long enough for a second request to land
    // mid-transaction.
    faults.pace = std::chrono::milliseconds(1);
    TSimLink link(test::plain_logger(), faults);
    ASSERT_TRUE(link.connect());
    auto device = link.device();
    ASSERT_TRUE(device->ReadInfo());
    const std::size_t frames_before = link.logger->frames().size();

    // The first caller reads the log on another thread; the second asks while the reply is coming in.
    std::vector<uint8_t> image(device->info->log_size);
    image[0] = CMD_READ_LOG;
    bool first_ok = false;
    std::thread first([&] { first_ok = link.channel->Transfer(image.data(), 1, int32_t(image.size())); });
    // More than one input report means the first transaction is under way, so the second caller is
    // sure to find the channel busy.
    ASSERT_TRUE(test::pump_until([&] { return link.reports->in().size() > 1; }));
    bool second_ok = true;
    read_info(*link.channel, &second_ok);
    first.join();

    EXPECT_TRUE(first_ok);
    EXPECT_FALSE(second_ok);
    EXPECT_EQ(link.logger->frames().size(), frames_before + 1) << "only the log request reached the logger";
}

TEST_F(Channel, ProgressOfAnEndedTransactionIsDropped) {
    TSimLink link(test::plain_logger());
    ASSERT_TRUE(link.connect());
    auto device = link.device();
    ASSERT_TRUE(device->ReadInfo());

    // Waiting without the message loop: the notifications queue up and the transaction ends first.
    int progress_calls = 0;
    std::vector<uint8_t> image(device->info->log_size);
    image[0] = CMD_READ_LOG;
    ASSERT_TRUE(link.channel->Transfer(image.data(), 1, int32_t(image.size()),
                                       [&](TCommunication&) { ++progress_calls; }));
    // Runs the queued notifications only now; none may reach the callback.
    QCoreApplication::processEvents();
    EXPECT_EQ(progress_calls, 0);
}

TEST_F(Channel, ReadLogRunsBusyAroundTheTransactionAndReportsProgress) {
    TSimLinkFaults faults;
    faults.pace = std::chrono::milliseconds(1);
    TSimLink link(test::plain_logger(), faults);
    ASSERT_TRUE(link.connect());
    auto device = link.device();
    ASSERT_TRUE(device->ReadInfo());

    std::vector<std::string> events;
    // Busy must come first and last, around the progress steps; at most 12 steps follows from the
    // twelfths checked in ProgressTest.
    const bool ok = device->ReadLog([&](TCommunication&) { events.push_back("step"); },
                                    [&](TCommunication&) { events.push_back("busy"); });
    ASSERT_TRUE(ok);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(), "busy");
    EXPECT_EQ(events.back(), "busy");
    const auto steps = std::count(events.begin(), events.end(), "step");
    EXPECT_GE(steps, 1);
    EXPECT_LE(steps, 12);
    // The image read must equal the simulated logger's log byte for byte.
    EXPECT_EQ(*device->log_image, link.logger->log_image());
}

} // namespace
} // namespace qm
