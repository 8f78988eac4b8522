// fs_list of one folder of 100,000 entries, side by side with OpenSSH's clients in the same run:
// over SFTP against `sftp -b` with `ls -l`, on loopback and through a proxy that delays each
// direction (`--delay-ms`, 25 by default: a 50 ms round trip), and in shell mode (an sshd without
// SFTP) against `ssh ... LC_ALL=C ls -lanp` on loopback. Prints each time (best of a few runs; one
// run of OpenSSH's delayed listing, which takes about a minute), the ratios, and the peak memory of
// our listings above the start.
// Ours is measured to the answer's text as the page gets it (nothing read back into values); the peak
// memory of `sftp` is its largest resident size (the children's maximum, taken after it ends), and
// ours is also given 2 s after the last listing, above the start (what the process kept).
// `--loopback-only` runs only the loopback SFTP cell (for 1,000,000 entries), `--runs N` sets the runs.
// Run: scripts/build.sh -DBRACKMOOR_TESTS=ON, then
//   bench/run.sh build/bench/fs_list_bench [entries] [--delay-ms N] [--loopback-only] [--runs N]
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include <fmt/format.h>

#include "delay_proxy.hpp"
#include "base/heap.hpp"
#include "peak_memory.hpp"
#include "ssh_session.hpp"

namespace bt = brackmoor::test;
using Clock = std::chrono::steady_clock;

namespace {

double best_of(int runs, const std::function<void()>& fn) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    auto t = Clock::now();
    fn();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t).count());
  }
  return best;
}

void must(bool ok, const std::string& what) {
  if (ok) return;
  std::fprintf(stderr, "failed: %s\n", what.c_str());
  std::exit(1);
}

struct Cell {
  double ours = 0, openssh = 0, peak_mib = 0;
};

// The largest resident size of any child waited for so far, in MiB.
double children_peak_mib() {
  struct rusage ru {};
  getrusage(RUSAGE_CHILDREN, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024;
}

// `entries` empty files in `folder`, made by one loop of open and close in the folder itself: a
// million take seconds this way, where writing a byte into each (a data block per file) took 15
// minutes on a loaded machine.
double make_files(const std::filesystem::path& folder, int entries) {
  auto t = Clock::now();
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  must(dir >= 0, "open " + folder.string());
  char name[32];
  for (int i = 0; i < entries; ++i) {
    std::snprintf(name, sizeof name, "file-%06d.txt", i);
    int fd = ::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    must(fd >= 0, std::string("create ") + name + ": " + std::strerror(errno));
    ::close(fd);
  }
  ::close(dir);
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Entries in a listing's answer text, counted without reading it into values.
std::size_t entries_in(const std::string& text) {
  std::size_t n = 0;
  for (std::size_t pos = 0; (pos = text.find("{\"name\":", pos)) != std::string::npos; ++pos) ++n;
  return n;
}

void print(const char* what, const Cell& c, const char* them) {
  std::printf("  %-22s fs_list %8.3f s   %-14s %8.3f s   ratio %.2fx   peak memory +%.1f MiB\n", what, c.ours, them,
              c.openssh, c.ours / c.openssh, c.peak_mib);
}

}  // namespace

int main(int argc, char** argv) {
  brackmoor::apply_heap_settings();  // as the app starts
  int entries = 100000;
  int delay_ms = 25;
  int runs = 3;
  bool loopback_only = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--delay-ms") == 0 && i + 1 < argc) delay_ms = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--loopback-only") == 0) loopback_only = true;
    else entries = std::atoi(argv[i]);
  }
  bt::TempDir dir("bm-bench");
  auto folder = dir.path() / "many";
  std::filesystem::create_directory(folder);
  double made_s = make_files(folder, entries);
  const std::string target = bt::test_user().name + "@127.0.0.1";
  std::printf("fs_list of %d entries (empty files, made in %.1f s), loopback and %d ms each way (%d ms round trip), "
              "best of %d runs\n", entries, made_s, delay_ms, 2 * delay_ms, runs);

  auto batch = dir.path() / "batch";
  std::ofstream(batch) << "ls -l " << folder.string() << "\n";
  Cell loop, delayed, shell;
  {
    bt::SshTestBed bed;
    bench::DelayProxy proxy(bed.server().port(), std::chrono::milliseconds(delay_ms));
    std::string session = bed.session();
    must(!session.empty(), "connect");
    bed.save("delayed", "password", std::nullopt, bt::test_user().password, "127.0.0.1", proxy.port());
    auto far = bed.connect("delayed");
    must(far.ok(), "connect through the proxy");
    std::string far_session = far->get<std::string>();

    auto list = [&](const std::string& s) {
      auto r = bed.backend().call_text("fs_list", {{"sessionId", s}, {"path", folder.string()}});
      must(r.ok() && entries_in(*r) == static_cast<std::size_t>(entries), r ? "fs_list over SFTP" : r.error());
    };
    auto args = bed.server().openssh_client("sftp");
    args.insert(args.end(), {"-b", batch.string(), target});
    auto far_args = bench::through_proxy(args, bed.server().port(), proxy.port());
    auto sftp_ls = [](const std::vector<std::string>& a) {
      std::string out;
      must(bt::run_program(a, &out) == 0, "sftp -b: " + out);
    };
    long start_kib = bench::rss_kib();
    loop.peak_mib = bench::peak_mib_above_start([&] { loop.ours = best_of(runs, [&] { list(session); }); });
    std::this_thread::sleep_for(std::chrono::seconds(2));
    double kept_mib = static_cast<double>(bench::rss_kib() - start_kib) / 1024;
    loop.openssh = best_of(runs, [&] { sftp_ls(args); });
    std::printf("  SFTP, loopback: peak memory ours +%.1f MiB, sftp -b ls -l %.1f MiB (its largest resident size), "
                "ratio %.2fx; ours 2 s after the last listing +%.1f MiB\n",
                loop.peak_mib, children_peak_mib(), loop.peak_mib / children_peak_mib(), kept_mib);
    if (loopback_only) {
      print("SFTP, loopback:", loop, "sftp -b ls -l");
      return 0;
    }
    delayed.peak_mib = bench::peak_mib_above_start([&] { delayed.ours = best_of(runs, [&] { list(far_session); }); });
    delayed.openssh = best_of(1, [&] { sftp_ls(far_args); });
  }
  {
    bt::SshTestBed bed(bt::SshServer::Options{.sftp = false});
    std::string session = bed.session();
    must(!session.empty(), "connect");
    shell.peak_mib = bench::peak_mib_above_start([&] {
      shell.ours = best_of(runs, [&] {
        auto r = bed.backend().call_text("fs_list", {{"sessionId", session}, {"path", folder.string()}});
        must(r.ok() && r->find("\"backend\":\"shell\"") != std::string::npos &&
                 entries_in(*r) == static_cast<std::size_t>(entries),
             r ? "fs_list in shell mode" : r.error());
      });
    });
    auto args = bed.server().openssh_client("ssh");
    args.insert(args.end(), {target, "LC_ALL=C ls -lanp -- '" + folder.string() + "/'"});
    shell.openssh = best_of(runs, [&] {
      std::string out;
      must(bt::run_program(args, &out) == 0, "ssh ls");
    });
  }
  print("SFTP, loopback:", loop, "sftp -b ls -l");
  print(fmt::format("SFTP, {} ms RTT:", 2 * delay_ms).c_str(), delayed, "sftp -b ls -l");
  print("shell, loopback:", shell, "ssh ls -lanp");
  std::printf("  shell-mode fs_list against sftp -b on loopback: %.2fx\n", shell.ours / loop.openssh);
  return 0;
}
