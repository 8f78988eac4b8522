// The benchmarks' measure of CPU: user plus system seconds, taken around one step.
//
// - Ours: this process (every thread: the backend's loops and executors) and its children reaped
//   during the step (the local tar of a tree transfer), less the benchmark's own helpers that run
//   meanwhile (the memory sampler, the delay proxy), which report their threads' CPU themselves.
// - OpenSSH's: the children reaped during the step (`ssh`, `sftp`, `scp`, the local `tar` and the
//   `sh` that joins them), which the step starts and waits for.
// The server side (sshd, sftp-server, the remote tar or cat) is left out: it serves both clients.
#pragma once

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace bench {

inline double tv_seconds(const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; }

inline double rusage_seconds(int who) {
  rusage ru{};
  ::getrusage(who, &ru);
  return tv_seconds(ru.ru_utime) + tv_seconds(ru.ru_stime);
}

// The calling thread's CPU so far.
inline double thread_cpu_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// This process and its reaped children.
inline double self_cpu_seconds() { return rusage_seconds(RUSAGE_SELF) + rusage_seconds(RUSAGE_CHILDREN); }
inline double children_cpu_seconds() { return rusage_seconds(RUSAGE_CHILDREN); }

// Times the threads gave up the CPU (to wait, or when preempted): each wait is a wake-up to pay for.
inline double rusage_switches(int who) {
  rusage ru{};
  ::getrusage(who, &ru);
  return static_cast<double>(ru.ru_nvcsw + ru.ru_nivcsw);
}
inline double self_switches() { return rusage_switches(RUSAGE_SELF) + rusage_switches(RUSAGE_CHILDREN); }
inline double children_switches() { return rusage_switches(RUSAGE_CHILDREN); }

}  // namespace bench
