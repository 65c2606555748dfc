#pragma once

#include <cstdint>
#include <functional>

namespace qm {

// "Now" as Unix seconds (UTC). Every part of the program asks this one function, so tests can set it.
int64_t unix_now();

// Replaces the clock (tests, demonstrations); an empty function restores the system clock.
void set_unix_clock(std::function<int64_t()> clock);

} // namespace qm
