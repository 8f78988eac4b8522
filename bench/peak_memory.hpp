// The benchmarks' measure of memory: this process's resident size sampled every 5 ms while a step
// runs, reported as its peak above the size at the step's start.
#pragma once

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "cpu_time.hpp"

namespace bench {

inline long rss_kib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// Runs `step` and answers the peak above its start in MiB; `sampler_cpu`, when given, gets the CPU
// seconds the sampling itself used (so that a CPU figure of the step can leave them out).
inline double peak_mib_above_start(const std::function<void()>& step, double* sampler_cpu = nullptr) {
  long idle = rss_kib();
  std::atomic<long> peak{idle};
  std::atomic<bool> sampling{true};
  std::thread sampler([&] {
    while (sampling) {
      long now = rss_kib();
      if (now > peak) peak = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (sampler_cpu) *sampler_cpu = thread_cpu_seconds();
  });
  step();
  sampling = false;
  sampler.join();
  return static_cast<double>(peak - idle) / 1024;
}

}  // namespace bench
