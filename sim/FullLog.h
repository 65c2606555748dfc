#pragma once

#include "settings/Defaults.h"
#include "sim/LogImageBuilder.h"

#include <cmath>

namespace qm {

// A log of about `bytes` bytes of records: one trip of points a minute apart, as a full logger holds.
inline TLogImageBuilder full_log(std::size_t bytes) {
    TLogImageBuilder log;
    log.settings(default_parameters()).text("benchmark").start(1760000000);
    std::vector<double> day;
    const std::size_t points = (bytes - log.size()) / 63 * 31;
    day.reserve(points);
    for (std::size_t k = 0; k < points; ++k)
        day.push_back(4.0 + 3.0 * std::sin(double(k) / 300.0) + (k % 997 == 0 ? 9.0 : 0.0));
    log.temperatures(day);
    return log;
}

} // namespace qm
