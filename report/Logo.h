#pragma once

#include <cstdint>
#include <vector>

namespace qm {

constexpr int kLogoWidth = 90;
constexpr int kLogoHeight = 93;

// The report's logo as 24-bit RGB, rows from the top: a white snowflake and a thermometer on a cold-blue
// badge.
std::vector<uint8_t> report_logo_rgb();

} // namespace qm
