// Transfers on loopback, side by side with OpenSSH's clients on the same sshd in the same run:
// one big file down and up (fs_download / fs_upload against `sftp` and `scp`), a tree of many small
// files up and down (fs_upload_tree against `scp -r` and `tar c | ssh tar x`, fs_download_tree
// against `ssh tar c | tar x`), and the peak memory of one big download above idle. Prints MB/s and
// ratios (above 1 means we are faster).
// Run: scripts/build.sh -DBRACKMOOR_TESTS=ON, then
//   tests/run_isolated.sh build/tests/transfer_bench [MiB of the big file, 0: trees only] [files in the tree]
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "ssh_session.hpp"
#include "transfer_fixture.hpp"

namespace bt = brackmoor::test;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(const std::function<void()>& fn) {
  auto t = Clock::now();
  fn();
  return std::chrono::duration<double>(Clock::now() - t).count();
}

void must(bool ok, const std::string& what) {
  if (ok) return;
  std::fprintf(stderr, "failed: %s\n", what.c_str());
  std::exit(1);
}

void run(const std::vector<std::string>& argv, const std::string& what) {
  std::string out;
  must(bt::run_program(argv, &out) == 0, what + ": " + out);
}

std::vector<std::string> openssh(bt::SshServer& server, const std::string& program) {
  auto args = server.openssh_client(program);
  args.push_back("-q");
  return args;
}

std::string joined(std::vector<std::string> argv) {
  std::string s;
  for (auto& a : argv) s += "'" + a + "' ";
  return s;
}

long rss_kib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

void row(const char* what, double bytes, double ours, double theirs, const char* them) {
  std::printf("  %-28s ours %8.1f MB/s   %-22s %8.1f MB/s   ratio %.2fx\n", what, bytes / ours / 1e6, them,
              bytes / theirs / 1e6, theirs / ours);
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::stoull(argv[1]) : 1024;
  const int files = argc > 2 ? std::atoi(argv[2]) : 10000;
  const double big_bytes = static_cast<double>(mib << 20);
  bt::TempDir dir("bm-xfer-bench");
  bt::SshTestBed bed;
  std::string session = bed.session();
  must(!session.empty(), "connect");
  const std::string user = bt::test_user().name;
  const std::string target = user + "@127.0.0.1";
  auto remote = bt::test_user().home / ("bm-xfer-bench-" + std::to_string(::getpid()));
  run({"su", user, "-c", "mkdir -p '" + remote.string() + "'"}, "remote folder");

  std::printf("%llu MiB file, %d files of 10 KiB, loopback\n", static_cast<unsigned long long>(mib), files);
  if (mib > 0) {
    auto big = dir.path() / "big.bin";
    bt::write_random_file(big, mib << 20);
    auto remote_big = (remote / "big.bin").string();
    auto back = dir.path() / "back.bin";

    double up = seconds([&] {
      auto r = bed.backend().call("fs_upload", {{"sessionId", session}, {"local", big.string()}, {"remote", remote_big},
                                                {"onProgress", {{"channel", 1}}}});
      must(r.ok(), "fs_upload");
    });
    auto put = openssh(bed.server(), "sftp");
    auto batch = dir.path() / "batch";
    std::ofstream(batch) << "put " << big.string() << " " << remote_big << "\nget " << remote_big << " "
                         << back.string() << "\n";
    std::ofstream(dir.path() / "put") << "put " << big.string() << " " << remote_big << "\n";
    std::ofstream(dir.path() / "get") << "get " << remote_big << " " << back.string() << "\n";
    auto sftp_put = put, sftp_get = put;
    sftp_put.insert(sftp_put.end(), {"-b", (dir.path() / "put").string(), target});
    sftp_get.insert(sftp_get.end(), {"-b", (dir.path() / "get").string(), target});
    double up_sftp = seconds([&] { run(sftp_put, "sftp put"); });
    auto scp_up = openssh(bed.server(), "scp");
    scp_up.insert(scp_up.end(), {big.string(), target + ":" + remote_big});
    double up_scp = seconds([&] { run(scp_up, "scp up"); });

    // The download also samples our resident size: the transfer must not grow with the file.
    long idle = rss_kib();
    std::atomic<long> peak{idle};
    std::atomic<bool> sampling{true};
    std::thread sampler([&] {
      while (sampling) {
        long now = rss_kib();
        if (now > peak) peak = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    double down = seconds([&] {
      auto r = bed.backend().call("fs_download", {{"sessionId", session}, {"remote", remote_big}, {"local", back.string()},
                                                  {"onProgress", {{"channel", 2}}}});
      must(r.ok(), "fs_download");
    });
    sampling = false;
    sampler.join();
    must(bt::sha256_of_file(back) == bt::sha256_of_file(big), "download byte-exact");
    double down_sftp = seconds([&] { run(sftp_get, "sftp get"); });
    auto scp_down = openssh(bed.server(), "scp");
    scp_down.insert(scp_down.end(), {target + ":" + remote_big, back.string()});
    double down_scp = seconds([&] { run(scp_down, "scp down"); });

    row("fs_upload", big_bytes, up, up_sftp, "sftp put");
    row("fs_upload", big_bytes, up, up_scp, "scp");
    row("fs_download", big_bytes, down, down_sftp, "sftp get");
    row("fs_download", big_bytes, down, down_scp, "scp");
    std::printf("  peak memory of fs_download above idle: %.1f MiB\n", static_cast<double>(peak - idle) / 1024);
  }

  auto tree = dir.path() / "tree";
  for (int i = 0; i < files; ++i) {
    auto sub = tree / fmt::format("d{:03}", i / 100);
    fs::create_directories(sub);
    bt::write_random_file(sub / fmt::format("f{:05}.bin", i), 10 * 1024, static_cast<std::uint32_t>(i));
  }
  const double tree_bytes = files * 10.0 * 1024;
  auto fresh = [&](const std::string& name) {
    auto d = remote / name;
    run({"su", user, "-c", "rm -rf '" + d.string() + "' && mkdir '" + d.string() + "'"}, "tree target");
    return d.string();
  };
  auto ours_dir = fresh("ours");
  double tree_ours = seconds([&] {
    auto r = bed.backend().call("fs_upload_tree", {{"sessionId", session}, {"locals", {tree.string()}},
                                                   {"remoteDir", ours_dir}, {"onProgress", {{"channel", 3}}}});
    must(r.ok(), "fs_upload_tree");
  });
  auto scp_r = openssh(bed.server(), "scp");
  scp_r.insert(scp_r.end(), {"-r", tree.string(), target + ":" + fresh("scp")});
  double tree_scp = seconds([&] { run(scp_r, "scp -r"); });
  auto ssh = openssh(bed.server(), "ssh");
  ssh.insert(ssh.end(), {target, "tar -xf - -C '" + fresh("tar") + "'"});
  std::string tar_pipe = "tar -cf - -C '" + dir.path().string() + "' tree | " + joined(ssh);
  double tree_tar = seconds([&] { run({"sh", "-c", tar_pipe}, "tar | ssh tar"); });
  row("fs_upload_tree", tree_bytes, tree_ours, tree_scp, "scp -r");
  row("fs_upload_tree", tree_bytes, tree_ours, tree_tar, "tar c | ssh tar x");

  // And back down from what our upload left there, into fresh local folders.
  auto local_fresh = [&](const std::string& name) {
    auto d = dir.path() / name;
    fs::remove_all(d);
    fs::create_directories(d);
    return d.string();
  };
  auto down_dir = local_fresh("down-ours");
  double down_ours = seconds([&] {
    auto r = bed.backend().call("fs_download_tree", {{"sessionId", session}, {"remotes", {ours_dir + "/tree"}},
                                                     {"localDir", down_dir}, {"onProgress", {{"channel", 4}}}});
    must(r.ok(), "fs_download_tree");
  });
  auto ssh_c = openssh(bed.server(), "ssh");
  ssh_c.insert(ssh_c.end(), {target, "tar -cf - -C '" + ours_dir + "' tree"});
  std::string tar_down = joined(ssh_c) + " | tar -xf - -C '" + local_fresh("down-tar") + "'";
  double down_tar = seconds([&] { run({"sh", "-c", tar_down}, "ssh tar | tar"); });
  row("fs_download_tree", tree_bytes, down_ours, down_tar, "ssh tar c | tar x");

  run({"rm", "-rf", remote.string()}, "clean up");
  return 0;
}
