// The keepalive rule of every connection, from its first byte to its end: after an interval without
// anything from the server a keepalive request goes out (once authenticated), and when the fourth
// interval passes in silence the connection is given up. The interval is 30 s; tests make it short.
#pragma once

#include <chrono>

namespace brackmoor::ssh {

inline constexpr int kSilentIntervalsToGiveUp = 4;

std::chrono::milliseconds keepalive_interval();
// For tests only: every connection made or looped from now on uses this interval.
void set_keepalive_interval(std::chrono::milliseconds interval);

}  // namespace brackmoor::ssh
