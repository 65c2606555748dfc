/*
 * Feeds command bytes to a TSimLogger and checks its replies and state. receive takes whatever
 * bytes one report carries, puts commands together across reports, and returns the reply bytes.
 * The fixture replaces the program clock with its own now, so a test moves time by changing that
 * number, and TearDown restores the clock.
 */
#include "sim/SimLogger.h"

#include "SimLink.h"
#include "device/Clock.h"
#include "device/Commands.h"
#include "device/DeviceUSB.h"
#include "settings/Defaults.h"

#include <cstring>
#include <gtest/gtest.h>

namespace qm {
namespace {

class SimLogger : public ::testing::Test {
protected:
    void SetUp() override {
        set_unix_clock([this] { return now; });
    }
    void TearDown() override { set_unix_clock({}); }

    // Takes the bytes by value so a brace list can be passed straight in and handed to receive.
    std::vector<uint8_t> send(TSimLogger& logger, std::vector<uint8_t> bytes) {
        return logger.receive(bytes);
    }

    int64_t now = 1760000000;
};

TEST_F(SimLogger, TakesTheStreamApartAcrossReports) {
    TSimLogger logger(test::plain_logger());
    // Login split over two reports, then ReadInfo in the same report as the login's tail.
    EXPECT_TRUE(send(logger, {CMD_LOGIN, '5', '8'}).empty());
    const std::vector<uint8_t> reply = send(logger, {'2', '9', '4', '7', CMD_READ_INFO});
    ASSERT_EQ(reply.size(), kDevInfoSize);
    EXPECT_TRUE(logger.owner());
    // Two frames: the login, completed across the two reports, and ReadInfo.
    EXPECT_EQ(logger.frames().size(), 2u);
}

TEST_F(SimLogger, ClientModeChangesNothing) {
    TSimLogger logger(test::plain_logger());
    const std::size_t log_before = logger.log_image().size();
    // Without a login, these commands find the logger in client mode.
    send(logger, {CMD_START, 0, 0, 0, 0x70});
    send(logger, write_text_request("abc"));
    send(logger, {CMD_RESET_MONITOR});
    EXPECT_EQ(logger.log_image().size(), log_before);
    EXPECT_EQ(logger.info().status, STATUS_RESET);
}

TEST_F(SimLogger, StartedTripLogsOnePointPerPeriodOfTheClock) {
    TSimLogger logger(test::plain_logger());
    send(logger, {CMD_LOGIN, '5', '8', '2', '9', '4', '7'});
    const uint32_t start = uint32_t(now + 60);
    // The start time goes out as four bytes, lowest first, one minute ahead of now.
    send(logger,
         {CMD_START, uint8_t(start), uint8_t(start >> 8), uint8_t(start >> 16), uint8_t(start >> 24)});
    const std::size_t after_start = logger.log_image().size();
    EXPECT_EQ(logger.info().status, STATUS_WORKABLE);
    EXPECT_EQ(uint32_t{logger.info().start_time}, start);

    now += 60 + 10 * 60 + 30; // the start, then ten more periods and a half
    const std::vector<uint8_t> reply = send(logger, {CMD_READ_INFO});
    _dev_info_t info;
    std::memcpy(&info, reply.data(), sizeof info);
    // The trip began 60 s after the start command, so 630 s later, at a 60 s period, there are
    // samples at 0, 60, …, 600: eleven points of two bytes each, plus one byte for the record.
    EXPECT_EQ(uint32_t{info.log_size}, after_start + 1 + 11 * 2) << "one samples record of eleven points";

    // The log reply is exactly as long as the information record said, even when the log grew since.
    now += 3600;
    EXPECT_EQ(send(logger, {CMD_READ_LOG}).size(), std::size_t{info.log_size});
}

TEST_F(SimLogger, UnknownCodesAreSkipped) {
    TSimLogger logger(test::plain_logger());
    // 0x7E and 0x7F are not commands, so they produce no frame and no reply.
    EXPECT_EQ(send(logger, {0x7E, 0x7F, CMD_READ_INFO}).size(), kDevInfoSize);
    EXPECT_EQ(logger.frames().size(), 1u);
}

} // namespace
} // namespace qm
