#pragma once

#include <functional>

namespace qm {

// Runs the message loop until `done` says so, the time is up (0: no limit) or the user interrupts with
// Ctrl+C or SIGTERM, which then ends the command cleanly instead of killing it.
void run_until(const std::function<bool()>& done, int seconds = 0);

// Whether the last run ended because the user interrupted it.
bool interrupted();

} // namespace qm
