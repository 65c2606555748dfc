/*
 * Stamps and checks a key that takes the place of a PDF's Keywords entry. stamp_validation_key
 * takes two CRC-32 values over the whole file as written and overwrites the Keywords entry with a
 * Validkey entry of the same 28 bytes, so no offset in the file moves. verify_validation_key puts
 * the placeholder entry back in a copy, computes the key again and compares it with the one in the
 * file, while validation_key only reads its digits.
 */
#include "report/ValidationKey.h"

#include "device/Crc32.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qm {
namespace {

// Our own two numbers: the keywords of a report before its key is stamped.
constexpr uint32_t kPlaceholderHigh = 0x51e11a4b;
constexpr uint32_t kPlaceholderLow = 0x2c0f7e93;

constexpr char kKeywords[] = "/Keywords (";
constexpr char kValidkey[] = "/Validkey (";
constexpr std::size_t kEntryLength = 28; // "/Keywords (" or "/Validkey (", 16 digits and ")"

// Eight lowercase hex digits per value, zero-padded: (0x1a, 0xff) gives 0000001a000000ff.
std::string hex_pair(uint32_t a, uint32_t b) {
    char text[17];
    std::snprintf(text, sizeof text, "%.8x%.8x", a, b);
    return text;
}

// CRC-32 of the value's four bytes taken least significant first, whatever the machine's byte
// order.
uint32_t crc_of_le32(uint32_t value) {
    const uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                              uint8_t(value >> 24)};
    return crc32(bytes, 4);
}

std::string key_for(std::span<const uint8_t> pdf) {
    const uint32_t c1 = crc32(pdf.data(), pdf.size());
    const uint32_t c2 = crc_of_le32(crc_of_le32(c1));
    return std::string(kValidkey) + hex_pair(c1, c2) + ")";
}

// The first occurrence of a marker before the file's first zero byte: the information dictionary comes
// ahead of every binary stream.
std::ptrdiff_t find_entry(std::span<const uint8_t> pdf, const char* marker) {
    const auto end = std::find(pdf.begin(), pdf.end(), uint8_t{0});
    const std::size_t length = std::strlen(marker);
    const auto it = std::search(pdf.begin(), end, marker, marker + length,
                                [](uint8_t a, char b) { return a == uint8_t(b); });
    // A marker too near the end to hold a whole 28-byte entry counts as absent, which keeps every
    // later copy and read inside the buffer.
    if (it == end || std::size_t(pdf.end() - it) < kEntryLength)
        return -1;
    return it - pdf.begin();
}

} // namespace

std::string keywords_placeholder() {
    return hex_pair(kPlaceholderHigh, kPlaceholderLow);
}

bool stamp_validation_key(std::vector<uint8_t>& pdf) {
    const std::ptrdiff_t at = find_entry(pdf, "/Keywords");
    if (at < 0)
        return false;
    // Computed before the overwrite, over the Keywords entry the file was written with.
    const std::string key = key_for(pdf);
    std::copy(key.begin(), key.end(), pdf.begin() + at);
    return true;
}

std::string validation_key(std::span<const uint8_t> pdf) {
    const std::ptrdiff_t at = find_entry(pdf, kValidkey);
    if (at < 0)
        return {};
    const auto digits = pdf.begin() + at + std::ptrdiff_t(std::strlen(kValidkey));
    return std::string(digits, digits + 16);
}

TValidation verify_validation_key(std::span<const uint8_t> pdf) {
    const std::ptrdiff_t at = find_entry(pdf, kValidkey);
    if (at < 0)
        return TValidation::Unsigned;
    std::vector<uint8_t> restored(pdf.begin(), pdf.end());
    // Both entries are 28 bytes long, so the copy is the file as it stood before stamping.
    const std::string keywords = std::string(kKeywords) + keywords_placeholder() + ")";
    std::copy(keywords.begin(), keywords.end(), restored.begin() + at);
    const std::string expected = key_for(restored);
    return std::equal(expected.begin(), expected.end(), pdf.begin() + at) ? TValidation::Valid
                                                                          : TValidation::Altered;
}

} // namespace qm
