/*
 * Scales a temperature between the sensor's lower limit and the upper limit, clamped to 0..1 with
 * NaN taken as 0; red rises from 127 to 255, blue falls from 255 to 127, and green stays fixed.
 */
#include "trips/TemperatureColour.h"

#include "settings/Parameters.h"

#include <cmath>

namespace qm {

TRgb temperature_colour(double celsius, uint8_t sensor) {
    const double t_min = lower_temperature_limit(sensor);
    const double t_max = kUpperTemperatureLimit;
    const double lo = (2 * t_min + t_max) / 3;
    const double span = (t_min + 2 * t_max) / 3;
    double x = (celsius - lo) / span;
    if (!(x >= 0)) // NaN too
        x = 0;
    if (x > 1)
        x = 1;
    return {int(std::trunc(127 + 128 * x)), 191, int(std::trunc(255 - 128 * x))};
}

} // namespace qm
