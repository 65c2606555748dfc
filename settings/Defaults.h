#pragma once

#include "settings/Parameters.h"

namespace qm {

// The built-in settings that a new device object and "Default" start from.
void default_parameters(TParameters& p);
TParameters default_parameters();

} // namespace qm
