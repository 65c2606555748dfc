#pragma once

#include "chart/Chart.h"
#include "trips/Experiment.h"

namespace qm {

// Fills the chart with a trip, as the trips window and the report show it: temperature over local time, the
// line broken where points are further apart than twice the longest allowed gap, labels at both ends and
// around each break, the normal zone as a green band.
void plot_trip(TChart& chart, const TExperiment& trip, int64_t offset);

// The hover tip of a point: its date, then its time and temperature.
QStringList point_tip(const TExperiment& trip, std::size_t k, int64_t offset);

} // namespace qm
