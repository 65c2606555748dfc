#pragma once

#include "device/Device.h"

namespace qm {

// A device object's text, fault and trips as JSON on stdout, the form `trips --json` prints.
void print_trips_json(const TDevice& device);

} // namespace qm
