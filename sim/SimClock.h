#pragma once

namespace qm {

// Above this the simulated radio network stops being right: a minute's period is then less than about thirty
// engine steps on a loaded machine, too few for the loggers that wake in it (each needs a step of its own)
// and a transfer's ten, and a step a quarter of a second late moves a reading's time by half a period.
constexpr int kMaxSimSpeed = 120;

// The simulated world's clock runs `QUELLMARK_SIM_SPEED` times as fast as the wall clock (a whole number,
// 2..kMaxSimSpeed; a greater one is held to kMaxSimSpeed, with a line on standard error saying so), so that
// minutes of a radio network pass in seconds for tests and demonstrations. Without the variable, or with a
// value below 2 or not a number, the program keeps the system clock; false then.
bool speed_up_clock_from_environment();

// The seed of the simulated radio network's noise: `QUELLMARK_SIM_SEED` when it holds a whole number,
// else a new one. Said on standard error in one line, so that a run can be repeated.
unsigned long long sim_seed_from_environment();

} // namespace qm
