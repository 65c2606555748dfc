#pragma once

namespace qm {

// The simulated world's clock runs `QUELLMARK_SIM_SPEED` times as fast as the wall clock (a whole number,
// 2..3600), so that minutes of a radio network pass in seconds for tests and demonstrations. Without the
// variable, or with a value outside that range, the program keeps the system clock; false then.
bool speed_up_clock_from_environment();

} // namespace qm
