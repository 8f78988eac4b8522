// fs_list of one folder of 100,000 entries on loopback, side by side with OpenSSH's clients in the
// same run: over SFTP against `sftp -b` with `ls -l`, and in shell mode (an sshd without SFTP)
// against `ssh ... LC_ALL=C ls -lanp`. Prints each time (best of a few runs) and the ratios.
// Run: scripts/build.sh -DBRACKMOOR_TESTS=ON, then
//   tests/run_isolated.sh build/tests/fs_list_bench [entries]
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include <fmt/format.h>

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

}  // namespace

int main(int argc, char** argv) {
  const int entries = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int runs = 3;
  bt::TempDir dir("bm-bench");
  auto folder = dir.path() / "many";
  std::filesystem::create_directory(folder);
  for (int i = 0; i < entries; ++i) std::ofstream(folder / fmt::format("file-{:06}.txt", i)) << "x";
  const std::string target = bt::test_user().name + "@127.0.0.1";
  std::printf("fs_list of %d entries on loopback, best of %d runs\n", entries, runs);

  double sftp_ours = 0, sftp_openssh = 0, shell_ours = 0, shell_openssh = 0;
  {
    bt::SshTestBed bed;
    std::string session = bed.session();
    must(!session.empty(), "connect");
    sftp_ours = best_of(runs, [&] {
      auto r = bed.backend().call("fs_list", {{"sessionId", session}, {"path", folder.string()}});
      must(r.ok() && (*r)["entries"].size() == static_cast<std::size_t>(entries), "fs_list over SFTP");
    });
    auto batch = dir.path() / "batch";
    std::ofstream(batch) << "ls -l " << folder.string() << "\n";
    auto args = bed.server().openssh_client("sftp");
    args.insert(args.end(), {"-b", batch.string(), target});
    sftp_openssh = best_of(runs, [&] {
      std::string out;
      must(bt::run_program(args, &out) == 0, "sftp -b");
    });
  }
  {
    bt::SshTestBed bed(bt::SshServer::Options{.sftp = false});
    std::string session = bed.session();
    must(!session.empty(), "connect");
    shell_ours = best_of(runs, [&] {
      auto r = bed.backend().call("fs_list", {{"sessionId", session}, {"path", folder.string()}});
      must(r.ok() && (*r)["backend"] == "shell" && (*r)["entries"].size() == static_cast<std::size_t>(entries),
           "fs_list in shell mode");
    });
    auto args = bed.server().openssh_client("ssh");
    args.insert(args.end(), {target, "LC_ALL=C ls -lanp -- '" + folder.string() + "/'"});
    shell_openssh = best_of(runs, [&] {
      std::string out;
      must(bt::run_program(args, &out) == 0, "ssh ls");
    });
  }
  std::printf("  SFTP:  fs_list %.3f s   sftp -b ls -l %.3f s   ratio %.2fx\n", sftp_ours, sftp_openssh,
              sftp_ours / sftp_openssh);
  std::printf("  shell: fs_list %.3f s   ssh ls -lanp  %.3f s   ratio %.2fx\n", shell_ours, shell_openssh,
              shell_ours / shell_openssh);
  std::printf("  shell-mode fs_list against sftp -b: %.2fx\n", shell_ours / sftp_openssh);
  return 0;
}
