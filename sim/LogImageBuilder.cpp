/*
 * Appends encoded log records to one growing byte vector. Each method returns the builder, so
 * calls chain in the order the records should appear, and image then puts the identity block in
 * front. Most kinds go through record, which writes a header with count 1 and then the item bytes;
 * samples writes its own headers, and raw and end write bytes directly.
 */
#include "sim/LogImageBuilder.h"

#include <algorithm>
#include <cmath>

namespace qm {
namespace {

// Little-endian: 0x12345678 becomes the bytes 78 56 34 12.
std::array<uint8_t, 4> le32(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

} // namespace

TLogImageBuilder& TLogImageBuilder::record(uint8_t kind, std::span<const uint8_t> item) {
    // Each record written this way carries exactly one item, whatever the item's length.
    records_.push_back(log_header(kind, 1));
    records_.insert(records_.end(), item.begin(), item.end());
    return *this;
}

TLogImageBuilder& TLogImageBuilder::settings(const TParameters& p) {
    const TParametersBytes bytes = to_bytes(p);
    return record(LOG_SETTINGS, bytes);
}

TLogImageBuilder& TLogImageBuilder::text(const QByteArray& cp1251) {
    for (const TTextPiece& piece : text_pieces(cp1251))
        text_piece(piece);
    return *this;
}

TLogImageBuilder& TLogImageBuilder::text_piece(const TTextPiece& piece) {
    return record(LOG_TEXT, piece);
}

TLogImageBuilder& TLogImageBuilder::start(uint32_t time) {
    return record(LOG_START, le32(time));
}

TLogImageBuilder& TLogImageBuilder::samples(std::span<const uint16_t> words) {
    while (!words.empty()) {
        // Long runs are split into records of at most kLogMaxCount words: with a limit of 31, 70
        // words make records of 31, 31 and 8.
        const std::size_t n = std::min<std::size_t>(words.size(), kLogMaxCount);
        records_.push_back(log_header(LOG_SAMPLES, int(n)));
        for (std::size_t i = 0; i < n; ++i) {
            // Each word is written low byte first.
            records_.push_back(uint8_t(words[i]));
            records_.push_back(uint8_t(words[i] >> 8));
        }
        words = words.subspan(n);
    }
    return *this;
}

TLogImageBuilder& TLogImageBuilder::temperatures(std::span<const double> celsius, int first_step) {
    std::vector<uint16_t> words;
    words.reserve(celsius.size());
    for (std::size_t i = 0; i < celsius.size(); ++i)
        words.push_back(sample_word(i == 0 ? first_step : 1, celsius[i]));
    return samples(words);
}

TLogImageBuilder& TLogImageBuilder::fault(TLogRecordKind kind, uint32_t time) {
    return record(kind, le32(time));
}

TLogImageBuilder& TLogImageBuilder::raw(std::span<const uint8_t> bytes) {
    records_.insert(records_.end(), bytes.begin(), bytes.end());
    return *this;
}

TLogImageBuilder& TLogImageBuilder::end() {
    records_.push_back(kLogEnd);
    return *this;
}

std::vector<uint8_t> TLogImageBuilder::image(const TIdentityBlock& identity) const {
    // Identity bytes come first and the records follow unchanged, and records_ itself is
    // untouched, so image can be called again with another identity.
    std::vector<uint8_t> image(identity.begin(), identity.end());
    image.insert(image.end(), records_.begin(), records_.end());
    return image;
}

} // namespace qm
