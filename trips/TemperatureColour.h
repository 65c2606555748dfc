#pragma once

#include <cstdint>

namespace qm {

struct TRgb {
    int red;
    int green;
    int blue;
    bool operator==(const TRgb&) const = default;
};

// The fill colour of a temperature: a ramp from light blue at the cold end of the sensor's range to light
// orange at the warm end, shared by the settings window and the points table.
TRgb temperature_colour(double celsius, uint8_t sensor);

} // namespace qm
