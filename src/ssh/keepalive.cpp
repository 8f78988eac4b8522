/*
 * Keeps the keepalive interval in one process-wide atomic, so threads can read it while another
 * changes it.
 */
#include "ssh/keepalive.hpp"

#include <atomic>

namespace brackmoor::ssh {

namespace {
std::atomic<std::chrono::milliseconds::rep> interval_ms{30'000};
}

std::chrono::milliseconds keepalive_interval() { return std::chrono::milliseconds(interval_ms.load()); }

void set_keepalive_interval(std::chrono::milliseconds interval) { interval_ms.store(interval.count()); }

}  // namespace brackmoor::ssh
