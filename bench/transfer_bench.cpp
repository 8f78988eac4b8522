// Transfers side by side with OpenSSH's clients on the same sshd in the same run: first, before
// anything else in this backend, a copy of the big file between two sshd (fs_copy, the first and a
// second time) against `ssh a 'cat f' | ssh b 'cat > f'`, each with its peak memory; one big file down
// and up (fs_download / fs_upload against `sftp` and `scp`) on loopback and through a proxy that
// delays each direction (`--delay-ms`, 25 by default: a 50 ms round trip), each with the peak
// memory of ours above its start; a 10 MiB download from a server whose every READ answers 1 to
// 1,000 bytes at random (the scripted server as the sshd's SFTP subsystem) against `sftp get`; and
// a tree of many small files up and down on loopback (fs_upload_tree against `scp -r` and
// `tar c | ssh tar x`, fs_download_tree against `ssh tar c | tar x`), and the tree up through the proxy
// against one `tar c | ssh tar x` and four of a quarter each side by side. Prints MB/s and ratios (above
// 1 means we are faster), and under each pair the CPU seconds per GiB of both clients (bench/cpu_time.hpp
// says what is counted; above 1 means we use more).
// With --idle it measures only what a fresh backend keeps once it is idle again: its resident size
// idle, after an fs_list of many entries, and after a download of the big file.
// Run: scripts/build.sh -DBRACKMOOR_TESTS=ON, then
//   bench/run.sh build/bench/transfer_bench [MiB of the big file, 0: trees only] [files in the tree] [--delay-ms N] [--tree-kib N]
//   bench/run.sh build/bench/transfer_bench --copy [MiB]: the copy cells alone
//   bench/run.sh build/bench/transfer_bench --only CELLS [MiB] [files] ...: only the named cells,
//     comma-separated, of copy, up, down, tree, far-tree, far-up, far-down, short (up, down and tree:
//     loopback; far: through the proxy); a download without its upload first finds the big file copied there
//   bench/run.sh build/bench/transfer_bench --idle [MiB of the big file] [entries]
//   bench/run.sh build/bench/transfer_bench --short N: the short-read cell alone, N times
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "cpu_time.hpp"
#include "delay_proxy.hpp"
#include "base/heap.hpp"
#include "peak_memory.hpp"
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

std::vector<std::string> quiet(std::vector<std::string> args) {
  args.push_back("-q");
  return args;
}

std::string joined(std::vector<std::string> argv) {
  std::string s;
  for (auto& a : argv) s += "'" + a + "' ";
  return s;
}

// One side of a cell: its wall time and its client's CPU, in seconds.
struct Took {
  double wall = 0, cpu = 0;
  double switches = -1;  // context switches; not counted through the proxy, whose threads switch too
};

// How a cell's CPU is read: the proxy's threads are left out when it goes through one.
struct Meter {
  const bench::DelayProxy* proxy = nullptr;

  double proxy_cpu() const { return proxy ? proxy->cpu_seconds() : 0; }

  // Ours runs in this process: every thread and the children it reaps meanwhile, less the proxy's
  // threads and the memory sampler (whose CPU `sampler` reports; `step` may run the sampler).
  Took ours(const std::function<void(double& wall, double& sampler)>& step) const {
    double self = bench::self_cpu_seconds(), link = proxy_cpu(), switched = bench::self_switches();
    Took t;
    double sampler = 0;
    step(t.wall, sampler);
    t.cpu = bench::self_cpu_seconds() - self - (proxy_cpu() - link) - sampler;
    if (!proxy) t.switches = bench::self_switches() - switched;
    return t;
  }
  Took ours(const std::function<void()>& fn) const {
    return ours([&](double& wall, double&) { wall = seconds(fn); });
  }
  // OpenSSH's: the processes `fn` starts and waits for.
  Took theirs(const std::function<void()>& fn) const {
    double children = bench::children_cpu_seconds(), switched = bench::children_switches();
    Took t;
    t.wall = seconds(fn);
    t.cpu = bench::children_cpu_seconds() - children;
    if (!proxy) t.switches = bench::children_switches() - switched;
    return t;
  }
};

void row(const std::string& what, double bytes, const Took& ours, const Took& theirs, const char* them) {
  std::printf("  %-30s ours %8.1f MB/s   %-22s %8.1f MB/s   ratio %.2fx\n", what.c_str(), bytes / ours.wall / 1e6, them,
              bytes / theirs.wall / 1e6, theirs.wall / ours.wall);
  double gib = bytes / (1u << 30);
  std::printf("    CPU per GiB                  ours %8.2f s     %-22s %8.2f s      CPU ours/theirs %.2fx\n",
              ours.cpu / gib, them, theirs.cpu / gib, ours.cpu / theirs.cpu);
  if (ours.switches >= 0 && theirs.switches > 0)
    std::printf("    switches per GiB             ours %8.0f       %-22s %8.0f        ours/theirs %.2fx\n",
                ours.switches / gib, them, theirs.switches / gib, ours.switches / theirs.switches);
  std::fflush(stdout);
}

// OpenSSH's clients on one server, straight or through the proxy.
struct Clients {
  std::vector<std::string> sftp, scp, ssh;
};

// The resident size once the backend has been quiet for a while (past its loops' give-backs).
double idle_mib() {
  std::this_thread::sleep_for(std::chrono::seconds(7));
  return static_cast<double>(bench::rss_kib()) / 1024;
}

// A fresh backend: idle, then a listing of `entries` names, then a download of `mib` MiB.
int idle_cells(std::uint64_t mib, int entries) {
  bt::TempDir dir("bm-idle-bench");
  auto folder = dir.path() / "many";
  fs::create_directory(folder);
  for (int i = 0; i < entries; ++i) std::ofstream(folder / fmt::format("file-{:06}.txt", i)) << "x";
  auto big = dir.path() / "big.bin";
  bt::write_random_file(big, mib << 20);
  bt::SshTestBed bed;
  std::string session = bed.session();
  must(!session.empty(), "connect");
  double idle = idle_mib();
  auto listed = bed.backend().call("fs_list", {{"sessionId", session}, {"path", folder.string()}});
  must(listed.ok() && (*listed)["entries"].size() == static_cast<std::size_t>(entries), "fs_list");
  listed = brackmoor::json(nullptr);
  double after_list = idle_mib();
  auto back = dir.path() / "back.bin";
  bed.backend().host().channel(1)->set_open(false);
  auto r = bed.backend().call("fs_download", {{"sessionId", session}, {"remote", big.string()},
                                              {"local", back.string()}, {"onProgress", {{"channel", 1}}}});
  must(r.ok(), "fs_download: " + (r ? std::string() : r.error()));
  double after_download = idle_mib();
  std::printf("idle memory of a fresh backend: %.1f MiB; after fs_list of %d entries %.1f MiB; after a %llu MiB "
              "fs_download %.1f MiB (%+.1f MiB over the first idle)\n",
              idle, entries, after_list, static_cast<unsigned long long>(mib), after_download, after_download - idle);
  return 0;
}

// The scripted server answers every READ with 1 to 1,000 bytes; it serves /short (10 MiB).
void short_read_cell(const bt::TempDir& dir, const std::string& target, int rounds = 1) {
  auto script = fs::path(BRACKMOOR_SOURCE_DIR) / "tests/fixtures/fake_sftp_server.py";
  bt::SshTestBed shorts(bt::SshServer::Options{
      .sftp = false, .custom_subsystem = "sftp /usr/bin/python3 " + script.string() + " random-short"});
  std::string s = shorts.session();
  must(!s.empty(), "connect to the short-read server");
  auto local = dir.path() / "short.bin";
  std::ofstream(dir.path() / "get-short") << "get /short " << local.string() << "\n";
  auto get = quiet(shorts.server().openssh_client("sftp"));
  get.insert(get.end(), {"-b", (dir.path() / "get-short").string(), target});
  Meter meter;
  for (int round = 0; round < rounds; ++round) {
    auto ours = meter.ours([&] {
      auto r = shorts.backend().call("fs_download", {{"sessionId", s}, {"remote", "/short"}, {"local", local.string()},
                                                     {"onProgress", {{"channel", 4}}}});
      must(r.ok(), "fs_download of short reads: " + (r ? std::string() : r.error()));
    });
    auto ours_digest = bt::sha256_of_file(local);
    auto theirs = meter.theirs([&] { run(get, "sftp get of short reads"); });
    must(bt::sha256_of_file(local) == ours_digest, "short reads byte-exact against sftp get");
    std::printf("  10 MiB, every READ answered with 1-1000 bytes: fs_download %.2f s   sftp get %.2f s   ratio %.2fx of its time\n",
                ours.wall, theirs.wall, ours.wall / theirs.wall);
    std::printf("    CPU: fs_download %.2f s   sftp get %.2f s   CPU ours/theirs %.2fx\n", ours.cpu, theirs.cpu,
                ours.cpu / theirs.cpu);
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  brackmoor::apply_heap_settings();  // as the app starts
  std::uint64_t mib = 1024;
  int files = 10000;
  int delay_ms = 25;
  int tree_kib = 10;
  bool idle_only = false;
  // The cells to run; all of them unless --only or --copy names some.
  std::set<std::string> cells{"copy", "up", "down", "tree", "far-tree", "far-up", "far-down", "short"};
  const std::set<std::string> known = cells;
  int short_rounds = 0;
  std::vector<std::string> plain;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--delay-ms") == 0 && i + 1 < argc) delay_ms = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--tree-kib") == 0 && i + 1 < argc) tree_kib = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--idle") == 0) idle_only = true;
    else if (std::strcmp(argv[i], "--copy") == 0) cells = {"copy"};
    else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
      cells.clear();
      std::string list = argv[++i];
      for (std::size_t at = 0; at <= list.size();) {
        auto comma = std::min(list.find(',', at), list.size());
        auto name = list.substr(at, comma - at);
        must(known.contains(name), "--only: no cell named '" + name + "'");
        cells.insert(name);
        at = comma + 1;
      }
    }
    else if (std::strcmp(argv[i], "--short") == 0 && i + 1 < argc) short_rounds = std::atoi(argv[++i]);
    else plain.push_back(argv[i]);
  }
  if (idle_only)
    return idle_cells(plain.size() > 0 ? std::stoull(plain[0]) : 1024, plain.size() > 1 ? std::stoi(plain[1]) : 100000);
  if (short_rounds > 0) {
    bt::TempDir dir("bm-short-bench");
    short_read_cell(dir, bt::test_user().name + "@127.0.0.1", short_rounds);
    return 0;
  }
  if (plain.size() > 0) mib = std::stoull(plain[0]);
  if (plain.size() > 1) files = std::stoi(plain[1]);
  const double big_bytes = static_cast<double>(mib << 20);
  bt::TempDir dir("bm-xfer-bench");
  bt::SshTestBed bed;
  bench::DelayProxy proxy(bed.server().port(), std::chrono::milliseconds(delay_ms));
  std::string session = bed.session();
  must(!session.empty(), "connect");
  bed.save("delayed", "password", std::nullopt, bt::test_user().password, "127.0.0.1", proxy.port());
  auto far = bed.connect("delayed");
  must(far.ok(), "connect through the proxy");
  std::string far_session = far->get<std::string>();

  const std::string user = bt::test_user().name;
  const std::string target = user + "@127.0.0.1";
  auto remote = bt::test_user().home / ("bm-xfer-bench-" + std::to_string(::getpid()));
  run({"su", user, "-c", "mkdir -p '" + remote.string() + "'"}, "remote folder");

  auto big = dir.path() / "big.bin";
  bt::write_random_file(big, mib << 20);
  auto remote_big = (remote / "big.bin").string();
  auto back = dir.path() / "back.bin";
  std::ofstream(dir.path() / "put") << "put " << big.string() << " " << remote_big << "\n";
  std::ofstream(dir.path() / "get") << "get " << remote_big << " " << back.string() << "\n";
  std::printf("%llu MiB file, %d files of %d KiB; loopback, and %d ms each way (%d ms round trip)\n",
              static_cast<unsigned long long>(mib), files, tree_kib, delay_ms, 2 * delay_ms);
  const Meter loopback;
  const Meter delayed_meter{&proxy};

  auto wanted = [&](const char* cell) { return cells.contains(cell); };
  if (mib > 0 && wanted("copy")) {
    // First: nothing before it has warmed this backend's buffers.
    bt::SshServer other;
    bed.save("other", "password", std::nullopt, bt::test_user().password, "127.0.0.1", other.port());
    auto to = bed.connect("other");
    must(to.ok(), "connect to the second server");
    auto copied = remote / "copied";
    run({"su", user, "-c", "mkdir -p '" + copied.string() + "'"}, "copy target");
    run({"cp", big.string(), remote_big}, "copy source");
    run({"chown", user, remote_big}, "copy source owner");
    auto copy_once = [&](int channel) {
      // A page keeps none of the progress messages; a recording channel would keep them all.
      bed.backend().host().channel(channel)->set_open(false);
      auto r = bed.backend().call("fs_copy", {{"srcSession", session}, {"srcPaths", {remote_big}},
                                              {"dstSession", to->get<std::string>()}, {"dstDir", copied.string()},
                                              {"onProgress", {{"channel", channel}}}});
      must(r.ok(), "fs_copy: " + (r ? std::string() : r.error()));
    };
    const Meter& both = loopback;
    double first_peak = 0, again_peak = 0;
    // Each copy cell starts with the page cache written back, as the tree cells do: the first would
    // otherwise pay for the writes of the big file and its copy above, and each later one for the
    // 1 GiB the one before it wrote.
    ::sync();
    auto first = both.ours([&](double& wall, double& sampler) {
      first_peak = bench::peak_mib_above_start([&] { wall = seconds([&] { copy_once(5); }); }, &sampler);
    });
    must(bt::sha256_of_file(copied / "big.bin") == bt::sha256_of_file(big), "copy byte-exact");
    auto a = bed.server().openssh_client("ssh"), b = other.openssh_client("ssh");
    a.insert(a.end(), {"-q", target, "cat '" + remote_big + "'"});
    b.insert(b.end(), {"-q", target, "cat > '" + (copied / "cat.bin").string() + "'"});
    std::string pipe = joined(a) + " | " + joined(b);
    ::sync();
    auto theirs_first = both.theirs([&] { run({"sh", "-c", pipe}, "ssh cat | ssh cat"); });
    ::sync();
    auto again = both.ours([&](double& wall, double& sampler) {
      again_peak = bench::peak_mib_above_start([&] { wall = seconds([&] { copy_once(6); }); }, &sampler);
    });
    ::sync();
    auto theirs_again = both.theirs([&] { run({"sh", "-c", pipe}, "ssh cat | ssh cat"); });
    row("fs_copy between two sshd, 1st", big_bytes, first, theirs_first, "ssh cat | ssh cat");
    row("fs_copy between two sshd, 2nd", big_bytes, again, theirs_again, "ssh cat | ssh cat");
    std::printf("  peak memory above the start, fs_copy: 1st %.1f MiB, 2nd %.1f MiB\n", first_peak, again_peak);
    run({"rm", "-rf", copied.string()}, "copy clean-up");
  }
  if (cells == std::set<std::string>{"copy"}) {
    run({"rm", "-rf", remote.string()}, "clean up");
    return 0;
  }

  auto port = bed.server().port();
  Clients straight{quiet(bed.server().openssh_client("sftp")), quiet(bed.server().openssh_client("scp")),
                   quiet(bed.server().openssh_client("ssh"))};
  Clients delayed{bench::through_proxy(straight.sftp, port, proxy.port()),
                  bench::through_proxy(straight.scp, port, proxy.port()),
                  bench::through_proxy(straight.ssh, port, proxy.port())};

  auto big_cells = [&](const std::string& label, const std::string& s, const Clients& c, const Meter& meter,
                       bool with_up, bool with_down) {
    double up_peak = 0, down_peak = 0;
    auto sftp_put = c.sftp, sftp_get = c.sftp;
    sftp_put.insert(sftp_put.end(), {"-b", (dir.path() / "put").string(), target});
    sftp_get.insert(sftp_get.end(), {"-b", (dir.path() / "get").string(), target});
    if (with_up) {
      auto up = meter.ours([&](double& wall, double& sampler) {
        up_peak = bench::peak_mib_above_start([&] {
          wall = seconds([&] {
            auto r = bed.backend().call("fs_upload", {{"sessionId", s}, {"local", big.string()}, {"remote", remote_big},
                                                      {"onProgress", {{"channel", 1}}}});
            must(r.ok(), "fs_upload, " + label + ": " + (r ? std::string() : r.error()));
          });
        }, &sampler);
      });
      must(bt::sha256_of_file(remote_big) == bt::sha256_of_file(big), "upload byte-exact");
      auto up_sftp = meter.theirs([&] { run(sftp_put, "sftp put"); });
      auto scp_up = c.scp;
      scp_up.insert(scp_up.end(), {big.string(), target + ":" + remote_big});
      auto up_scp = meter.theirs([&] { run(scp_up, "scp up"); });
      row("fs_upload, " + label, big_bytes, up, up_sftp, "sftp put");
      row("fs_upload, " + label, big_bytes, up, up_scp, "scp");
    } else if (with_down && !fs::exists(remote_big)) {
      run({"cp", big.string(), remote_big}, "download source");
      run({"chown", user, remote_big}, "download source owner");
    }
    if (with_down) {
      auto down = meter.ours([&](double& wall, double& sampler) {
        down_peak = bench::peak_mib_above_start([&] {
          wall = seconds([&] {
            auto r = bed.backend().call("fs_download", {{"sessionId", s}, {"remote", remote_big},
                                                        {"local", back.string()}, {"onProgress", {{"channel", 2}}}});
            must(r.ok(), "fs_download, " + label + ": " + (r ? std::string() : r.error()));
          });
        }, &sampler);
      });
      must(bt::sha256_of_file(back) == bt::sha256_of_file(big), "download byte-exact");
      auto down_sftp = meter.theirs([&] { run(sftp_get, "sftp get"); });
      auto scp_down = c.scp;
      scp_down.insert(scp_down.end(), {target + ":" + remote_big, back.string()});
      auto down_scp = meter.theirs([&] { run(scp_down, "scp down"); });

      row("fs_download, " + label, big_bytes, down, down_sftp, "sftp get");
      row("fs_download, " + label, big_bytes, down, down_scp, "scp");
    }
    std::printf("  peak memory above the start, %s: fs_upload %.1f MiB, fs_download %.1f MiB\n", label.c_str(),
                up_peak, down_peak);
  };
  if (mib > 0 && (wanted("up") || wanted("down")))
    big_cells("loopback", session, straight, loopback, wanted("up"), wanted("down"));

  auto tree = dir.path() / "tree";
  if (wanted("tree") || wanted("far-tree")) {
    for (int i = 0; i < files; ++i) {
      auto sub = tree / fmt::format("d{:03}", i / 100);
      fs::create_directories(sub);
      bt::write_random_file(sub / fmt::format("f{:05}.bin", i), static_cast<std::uint64_t>(tree_kib) * 1024,
                            static_cast<std::uint32_t>(i));
    }
  }
  const double tree_bytes = files * static_cast<double>(tree_kib) * 1024;
  auto fresh = [&](const std::string& name) {
    auto d = remote / name;
    run({"su", user, "-c", "rm -rf '" + d.string() + "' && mkdir '" + d.string() + "'"}, "tree target");
    return d.string();
  };
  if (wanted("tree")) {
  auto ours_dir = fresh("ours");
  // Each tree cell starts with the page cache written back (::sync), so none pays for the writes of
  // the one before it.
  ::sync();
  auto tree_ours = loopback.ours([&] {
    auto r = bed.backend().call("fs_upload_tree", {{"sessionId", session}, {"locals", {tree.string()}},
                                                   {"remoteDir", ours_dir}, {"onProgress", {{"channel", 3}}}});
    must(r.ok(), "fs_upload_tree: " + (r ? std::string() : r.error()));
  });
  auto scp_r = straight.scp;
  scp_r.insert(scp_r.end(), {"-r", tree.string(), target + ":" + fresh("scp")});
  ::sync();
  auto tree_scp = loopback.theirs([&] { run(scp_r, "scp -r"); });
  auto ssh = straight.ssh;
  ssh.insert(ssh.end(), {target, "tar -xf - -C '" + fresh("tar") + "'"});
  std::string tar_pipe = "tar -cf - -C '" + dir.path().string() + "' tree | " + joined(ssh);
  ::sync();
  auto tree_tar = loopback.theirs([&] { run({"sh", "-c", tar_pipe}, "tar | ssh tar"); });
  row("fs_upload_tree, loopback", tree_bytes, tree_ours, tree_scp, "scp -r");
  row("fs_upload_tree, loopback", tree_bytes, tree_ours, tree_tar, "tar c | ssh tar x");

  // And back down from what our upload left there, into fresh local folders. The tree is read once
  // first, so both clients find it in the page cache (the first to read it would otherwise pay for
  // the disk, and the one after it not).
  {
    std::vector<char> buf(1 << 20);
    for (auto& e : fs::recursive_directory_iterator(fs::path(ours_dir) / "tree"))
      if (e.is_regular_file())
        for (std::ifstream in(e.path(), std::ios::binary); in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0;) {
        }
  }
  auto local_fresh = [&](const std::string& name) {
    auto d = dir.path() / name;
    fs::remove_all(d);
    fs::create_directories(d);
    return d.string();
  };
  auto down_dir = local_fresh("down-ours");
  ::sync();
  auto down_ours = loopback.ours([&] {
    auto r = bed.backend().call("fs_download_tree", {{"sessionId", session}, {"remotes", {ours_dir + "/tree"}},
                                                     {"localDir", down_dir}, {"onProgress", {{"channel", 4}}}});
    must(r.ok(), "fs_download_tree: " + (r ? std::string() : r.error()));
  });
  auto ssh_c = straight.ssh;
  ssh_c.insert(ssh_c.end(), {target, "tar -cf - -C '" + ours_dir + "' tree"});
  std::string tar_down = joined(ssh_c) + " | tar -xf - -C '" + local_fresh("down-tar") + "'";
  ::sync();
  auto down_tar = loopback.theirs([&] { run({"sh", "-c", tar_down}, "ssh tar | tar"); });
  row("fs_download_tree, loopback", tree_bytes, down_ours, down_tar, "ssh tar c | tar x");
  }

  if (wanted("far-tree")) {
    // The tree up through the proxy: one channel, ours and OpenSSH's, against the tree cut into
    // four `tar` streams of a quarter of the files each, side by side over four connections. That
    // is the most a tree upload over several channels could gain: each channel has its own window.
    const int streams = 4;
    auto ours_dir = fresh("far-ours");
    ::sync();
    auto ours = delayed_meter.ours([&] {
      auto r = bed.backend().call("fs_upload_tree", {{"sessionId", far_session}, {"locals", {tree.string()}},
                                                     {"remoteDir", ours_dir}, {"onProgress", {{"channel", 7}}}});
      must(r.ok(), "fs_upload_tree through the proxy: " + (r ? std::string() : r.error()));
    });
    auto ssh = delayed.ssh;
    ssh.insert(ssh.end(), {target, "tar -xf - -C '" + fresh("far-tar") + "'"});
    std::string one = "tar -cf - -C '" + dir.path().string() + "' tree | " + joined(ssh);
    ::sync();
    auto one_tar = delayed_meter.theirs([&] { run({"sh", "-c", one}, "tar | ssh tar through the proxy"); });
    std::string parts;
    std::vector<std::string> names;
    for (auto& e : fs::recursive_directory_iterator(tree))
      if (e.is_regular_file()) names.push_back(fs::relative(e.path(), dir.path()).string());
    std::sort(names.begin(), names.end());
    for (int k = 0; k < streams; ++k) {
      auto to = delayed.ssh;
      to.insert(to.end(), {target, "tar -xf - -C '" + fresh(fmt::format("far-tar-{}", k)) + "'"});
      std::string list;
      for (std::size_t i = static_cast<std::size_t>(k); i < names.size(); i += streams) list += "'" + names[i] + "' ";
      parts += "tar -cf - -C '" + dir.path().string() + "' " + list + "| " + joined(to) + " & ";
    }
    parts += "wait";
    ::sync();
    auto four_tar = delayed_meter.theirs([&] { run({"sh", "-c", parts}, "four tar | ssh tar through the proxy"); });
    auto label = fmt::format("fs_upload_tree, {} ms RTT", 2 * delay_ms);
    row(label, tree_bytes, ours, one_tar, "tar c | ssh tar x");
    row(label, tree_bytes, ours, four_tar, "4 x tar c | ssh tar x");
  }

  if (mib > 0 && (wanted("far-up") || wanted("far-down")))
    big_cells(fmt::format("{} ms RTT", 2 * delay_ms), far_session, delayed, delayed_meter, wanted("far-up"),
              wanted("far-down"));

  if (wanted("short")) short_read_cell(dir, target);  // last: a second test backend ends every connection of the process

  run({"rm", "-rf", remote.string()}, "clean up");
  return 0;
}
