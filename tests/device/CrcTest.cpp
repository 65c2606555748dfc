/*
 * Checks both CRC functions against the nine-digit check string and an empty run.
 */
#include "device/Crc16.h"
#include "device/Crc32.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

const uint8_t kCheck[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

TEST(Crc, CheckValues) {
    EXPECT_EQ(crc16(kCheck, sizeof kCheck), 0x29B1);
    EXPECT_EQ(crc32(kCheck, sizeof kCheck), 0xCBF43926u);
}

TEST(Crc, EmptyRunGivesTheInitialValueAfterFinalXor) {
    // Length zero with a null pointer must give each function's plain final value.
    EXPECT_EQ(crc16(nullptr, 0), 0xFFFF);
    EXPECT_EQ(crc32(nullptr, 0), 0u);
}

} // namespace
} // namespace qm
