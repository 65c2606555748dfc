#include "device/Crc32.h"

#include <algorithm>
#include <zlib.h>

namespace qm {

uint32_t crc32(const uint8_t* data, std::size_t length) {
    // zlib's is the same CRC-32/ISO-HDLC, and it is already here under libharu.
    uLong crc = ::crc32(0L, Z_NULL, 0);
    while (length > 0) {
        const auto chunk = uInt(std::min<std::size_t>(length, 1u << 30));
        crc = ::crc32(crc, data, chunk);
        data += chunk;
        length -= chunk;
    }
    return uint32_t(crc);
}

} // namespace qm
