#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qm {

// A report carries a validation key in place of its Keywords entry: two CRC-32 values over the file as it
// was written, so that a changed byte anywhere shows.

// The keywords every report is written with before it is stamped: 16 hexadecimal digits.
std::string keywords_placeholder();

// Overwrites the Keywords entry with the key; false when the file has none (it is then left alone).
bool stamp_validation_key(std::vector<uint8_t>& pdf);

// The 16 hexadecimal digits of a stamped report's key; empty when the file carries none.
std::string validation_key(std::span<const uint8_t> pdf);

enum class TValidation { Valid, Altered, Unsigned };
TValidation verify_validation_key(std::span<const uint8_t> pdf);

} // namespace qm
