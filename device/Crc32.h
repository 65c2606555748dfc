#pragma once

#include <cstddef>
#include <cstdint>

namespace qm {

// CRC-32/ISO-HDLC, the checksum of zlib and Ethernet: reflected polynomial 0xEDB88320,
// initial value and final XOR 0xFFFFFFFF.
uint32_t crc32(const uint8_t* data, std::size_t length);

} // namespace qm
