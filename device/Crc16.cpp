/*
 * Computes the CRC-16 one byte at a time from a 256-entry table that make_table builds at compile
 * time, one entry per possible top byte.
 */
#include "device/Crc16.h"

#include <array>

namespace qm {
namespace {

constexpr std::array<uint16_t, 256> make_table() {
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t crc = static_cast<uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        table[i] = crc;
    }
    return table;
}

constexpr auto kTable = make_table();

} // namespace

uint16_t crc16(const uint8_t* data, std::size_t length) {
    uint16_t crc = 0xFFFF;
    // Each step folds the next byte into the high byte of the running value and looks up the
    // effect of its eight shifts; an empty input returns 0xFFFF.
    for (std::size_t i = 0; i < length; ++i)
        crc = static_cast<uint16_t>((crc << 8) ^ kTable[((crc >> 8) ^ data[i]) & 0xFF]);
    return crc;
}

} // namespace qm
