#pragma once

#include <cstddef>
#include <cstdint>

namespace qm {

// CRC-16/IBM-3740 (also known as CRC-16/CCITT-FALSE): polynomial 0x1021, initial 0xFFFF, not reflected.
uint16_t crc16(const uint8_t* data, std::size_t length);

} // namespace qm
