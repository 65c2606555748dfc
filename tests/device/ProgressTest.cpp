/*
 * Tests how TProgressTwelfths spaces progress notifications over a transaction, replaying the byte
 * counts a transfer would pass it.
 */
#include "device/HidReport.h"

#include <gtest/gtest.h>
#include <vector>

namespace qm {
namespace {

// Received byte counts after which a 1-byte request with a reply in 62-byte reports notifies.
std::vector<int32_t> notifications(int32_t reply_length, int32_t report_size) {
    TProgressTwelfths progress;
    std::vector<int32_t> at;
    const int32_t total = 1 + reply_length;
    EXPECT_FALSE(progress.advance(1, total)) << "the request report alone never notifies";
    for (int32_t received = 0; received < reply_length;) {
        received = std::min(reply_length, received + report_size);
        if (progress.advance(1 + received, total))
            at.push_back(received);
    }
    return at;
}

// With 1200 bytes in all, a report notifies when it first passes a multiple of 100: 124 received
// counts as 125, past the first twelfth, while 62 counts as 63 and does not.
TEST(ProgressTwelfths, TwelveNotificationsForA1199ByteReply) {
    EXPECT_EQ(notifications(1199, 62),
              (std::vector<int32_t>{124, 248, 310, 434, 558, 620, 744, 806, 930, 1054, 1116, 1199}));
}

// Several twelfths crossed in one report give one notification: the first 62 of 119 bytes (63 of
// 120) pass six twelfths but notify once.
TEST(ProgressTwelfths, OneNotificationPerReportAtMost) {
    EXPECT_EQ(notifications(119, 62), (std::vector<int32_t>{62, 119}));
    EXPECT_EQ(notifications(58, 58), (std::vector<int32_t>{58}));
}

} // namespace
} // namespace qm
