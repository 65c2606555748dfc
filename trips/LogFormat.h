#pragma once

#include <QByteArray>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qm {

// A log image starts with 16 bytes that say who logged it; the records follow.
constexpr std::size_t kIdentityBlockSize = 16;
using TIdentityBlock = std::array<uint8_t, kIdentityBlockSize>;

// A log record is a header byte, kind in bits 0..2 and item count in bits 3..7, followed by its items.
enum TLogRecordKind : uint8_t {
    LOG_SETTINGS = 0,
    LOG_TEXT = 1,
    LOG_START = 2,
    LOG_SAMPLES = 3,
    LOG_BATTERY_FAULT = 4,
    LOG_MEMORY_FAULT = 5,
    LOG_TIME_FAULT = 6,
    LOG_UNDEFINED = 7,
};

constexpr uint8_t kLogEnd = 0xFF; // erased memory: the log ends here
constexpr int kLogMaxCount = 31;
constexpr std::size_t kTextPieceSize = 32;

constexpr std::size_t log_item_size(uint8_t kind) {
    switch (kind) {
    case LOG_SETTINGS:
        return 56;
    case LOG_TEXT:
        return kTextPieceSize;
    case LOG_SAMPLES:
        return 2;
    case LOG_START:
    case LOG_BATTERY_FAULT:
    case LOG_MEMORY_FAULT:
    case LOG_TIME_FAULT:
        return 4;
    default:
        return 0;
    }
}

// A little-endian uint32, as every multi-byte number the logger stores or sends.
constexpr uint32_t read_le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

constexpr uint8_t log_header(uint8_t kind, int count) {
    return static_cast<uint8_t>((count << 3) | (kind & 7));
}

// A stored point: periods since the previous point in bits 12..15, the temperature in 1/16 °C as a 12-bit
// two's-complement number below them.
constexpr int sample_step(uint16_t word) {
    return word >> 12;
}
constexpr float sample_temperature(uint16_t word) {
    return static_cast<float>(static_cast<int16_t>(static_cast<uint16_t>(word << 4))) / 256.0f;
}
// The word for a step (0..15) and a temperature, truncated to 1/16 °C and held to the 12-bit range.
uint16_t sample_word(int step, double celsius);

using TTextPiece = std::array<uint8_t, kTextPieceSize>;

// Cuts an 8-bit text into 32-byte pieces, right-aligned behind zero padding: a text whose length is a
// multiple of 32, the empty text included, is preceded by a whole piece of zeros. Reading the pieces back
// keeps what follows the last zero byte.
std::vector<TTextPiece> text_pieces(const QByteArray& text);

} // namespace qm
