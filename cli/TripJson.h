#pragma once

#include "device/Device.h"

namespace qm {

// A device object's text, fault and trips as JSON on stdout, the form `trips --json` prints.
void print_trips_json(const TDevice& device);
// The same on one line, led by the radio logger that sent it: one object of a stream.
void print_sender_trips_json(const TDevice& device, const QString& sender);

} // namespace qm
