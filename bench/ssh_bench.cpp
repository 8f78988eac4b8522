// The SSH core side by side with OpenSSH's `ssh` client, on one loopback sshd pinned to one cipher,
// all in the same run: connect + key authentication, an exec round trip on an open connection
// (against ControlMaster multiplexing), 256 MiB of shell output (alone, then while a second channel on
// the same connection answers execs, against the same through a ControlMaster), and 20 server_status
// probes at once against one and against 20 `ssh` processes at once running the same probe command.
// Prints times and ratios.
// Run: scripts/build.sh -DBRACKMOOR_TESTS=ON, then
//   bench/run.sh build/bench/ssh_bench [runs] [shell]   (shell: the shell output cell alone)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/heap.hpp"
#include "lib.hpp"
#include "servers/status.hpp"
#include "child_process.hpp"
#include "ssh_peers.hpp"

namespace bt = brackmoor::test;
namespace fs = std::filesystem;
using brackmoor::json;
using brackmoor::outcome;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr const char* kCipher = "chacha20-poly1305@openssh.com";
constexpr std::size_t kStreamBytes = 256u << 20;

void must(bool ok, const std::string& what) {
  if (ok) return;
  std::fprintf(stderr, "failed: %s\n", what.c_str());
  std::exit(1);
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

struct Stats {
  double median = 0, p99 = 0;
  std::size_t n = 0;
};

Stats stats_of(std::vector<double> v) {
  Stats s;
  s.n = v.size();
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  s.median = v[v.size() / 2];
  s.p99 = v[std::min(v.size() - 1, static_cast<std::size_t>(static_cast<double>(v.size()) * 0.99))];
  return s;
}

// Counts what a shell sends instead of keeping it, and notes its end marker.
class CountingChannel : public brackmoor::Channel {
 public:
  bool send_json(const json&) override { return true; }
  bool send_bytes(std::span<const std::uint8_t> bytes) override {
    std::lock_guard lk(m_);
    if (bytes.empty()) {
      ended_ = true;
      cv_.notify_all();
    } else {
      count_ += bytes.size();
      if (first_ == Clock::time_point{}) first_ = Clock::now();
    }
    return true;
  }
  bool wait_end(std::chrono::seconds timeout) {
    std::unique_lock lk(m_);
    return cv_.wait_for(lk, timeout, [&] { return ended_; });
  }
  std::size_t count() {
    std::lock_guard lk(m_);
    return count_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::size_t count_ = 0;
  bool ended_ = false;
  Clock::time_point first_{};
};

class BenchHost : public brackmoor::Host {
 public:
  explicit BenchHost(fs::path config) : config_(std::move(config)) {}
  void emit(std::string_view, const json&) override {}
  outcome<fs::path> config_dir() override { return config_; }
  std::shared_ptr<CountingChannel> shell_output = std::make_shared<CountingChannel>();

 private:
  fs::path config_;
};

class Bench {
 public:
  explicit Bench(const fs::path& config) : host_(config), backend_(host_) {}

  outcome<json> call(const std::string& name, json payload) {
    auto promise = std::make_shared<std::promise<outcome<json>>>();
    auto future = promise->get_future();
    auto channel = host_.shell_output;
    brackmoor::Call c{name, std::move(payload),
                      [channel](const json&) -> std::shared_ptr<brackmoor::Channel> { return channel; },
                      [promise](outcome<json> r) { promise->set_value(std::move(r)); }};
    must(backend_.dispatch(std::move(c)), name);
    if (future.wait_for(120s) != std::future_status::ready) return brackmoor::fail("no answer from " + name);
    return future.get();
  }
  std::string connect(const std::string& id) {
    auto r = call("ssh_connect", {{"id", id}});
    must(r.ok(), "ssh_connect: " + (r ? std::string() : r.error()));
    return r->get<std::string>();
  }
  void disconnect(const std::string& session) { must(call("ssh_disconnect", {{"sessionId", session}}).ok(), "ssh_disconnect"); }
  double exec_true(const std::string& session) {
    auto t = Clock::now();
    auto r = call("ssh_exec", {{"sessionId", session}, {"cmd", "true"}});
    must(r.ok(), "ssh_exec: " + (r ? std::string() : r.error()));
    return seconds_since(t);
  }
  BenchHost& host() { return host_; }

 private:
  BenchHost host_;
  brackmoor::Backend backend_;
};

// Runs a program with its output thrown away (no shell) and returns its exit status.
int run_quiet(const std::vector<std::string>& argv) {
  pid_t pid = bt::start_child(argv, {.err = 2});
  must(pid >= 0, "cannot start " + argv[0]);
  return bt::wait_child(pid);
}

std::vector<std::string> openssh(bt::SshServer& server, std::vector<std::string> extra) {
  auto args = server.openssh_client("ssh");
  args.insert(args.end(), {"-F", "none", "-o", std::string("Ciphers=") + kCipher});
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// OpenSSH's connection sharing: a master started at once, clients through it, ended when it goes.
class ControlMaster {
 public:
  ControlMaster(bt::SshServer& server, fs::path control, std::string target)
      : server_(server), control_(std::move(control)), target_(std::move(target)) {
    must(run_quiet(openssh(server_, via({"-o", "ControlMaster=yes", "-o", "ControlPersist=yes", "-f", "-N", target_}))) == 0,
         "ssh ControlMaster");
  }
  ~ControlMaster() { run_quiet(openssh(server_, via({"-O", "exit", target_}))); }
  // `ssh` through the master with `args` after the options.
  std::vector<std::string> via(std::vector<std::string> args) const {
    std::vector<std::string> all{"-q", "-o", "ControlPath=" + control_.string()};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }

 private:
  bt::SshServer& server_;
  fs::path control_;
  std::string target_;
};

void print_line(const char* what, const Stats& ours, const Stats& theirs, bool p99) {
  std::printf("  %-34s ours %8.2f ms   OpenSSH %8.2f ms   ratio %.2fx\n", what, ours.median * 1e3,
              theirs.median * 1e3, ours.median / theirs.median);
  if (p99)
    std::printf("  %-34s ours %8.2f ms   OpenSSH %8.2f ms   ratio %.2fx\n", "  p99", ours.p99 * 1e3, theirs.p99 * 1e3,
                ours.p99 / theirs.p99);
}

}  // namespace

int main(int argc, char** argv) {
  brackmoor::apply_heap_settings();  // as the app starts
  const int runs = argc > 1 ? std::atoi(argv[1]) : 20;
  const bool shell_only = argc > 2 && std::string(argv[2]) == "shell";
  const std::string target = bt::test_user().name + "@127.0.0.1";

  // Fast, fixed kernel logs so the probes measure the connections, not this machine's journal.
  bt::TempDir logs("bm-bench-logs");
  auto bin = logs.path() / "bin";
  fs::create_directories(bin);
  for (const char* name : {"journalctl", "dmesg"}) {
    std::ofstream(bin / name) << "#!/bin/sh\necho 'Out of memory: Killed process 1 (x)'\n";
    fs::permissions(bin / name, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
  }
  bt::SshServer server(bt::SshServer::Options{.fake_bin = bin, .extra_config = {std::string("Ciphers ") + kCipher}});
  bt::TempDir config("bm-bench-config");
  std::vector<json> records;
  records.push_back(bt::server_record("key", server.port(), "key", server.keys().ed25519.string()));
  for (int i = 0; i < 20; ++i)
    records.push_back(bt::server_record(fmt::format("p{}", i), server.port(), "key", server.keys().ed25519.string()));
  bt::write_servers(config.path(), records);

  // Our client trusts the server through the user's known_hosts, as OpenSSH's does through its file.
  auto home_ssh = fs::path(std::getenv("HOME")) / ".ssh";
  fs::create_directories(home_ssh);
  fs::copy_file(server.known_hosts_file(), home_ssh / "known_hosts", fs::copy_options::overwrite_existing);

  Bench bench(config.path());
  std::printf("SSH core against OpenSSH ssh on one loopback sshd, cipher %s, %d runs\n", kCipher, runs);

  // Connect + key authentication.
  if (!shell_only) {
    bench.disconnect(bench.connect("key"));  // warm-up: caches, sshd's first fork
    std::vector<double> ours, theirs;
    for (int i = 0; i < runs; ++i) {
      auto t = Clock::now();
      auto session = bench.connect("key");
      ours.push_back(seconds_since(t));
      bench.disconnect(session);
    }
    auto args = openssh(server, {target, "true"});
    for (int i = 0; i < runs; ++i) {
      auto t = Clock::now();
      must(run_quiet(args) == 0, "ssh true");
      theirs.push_back(seconds_since(t));
    }
    print_line("connect+auth (ssh ... true)", stats_of(ours), stats_of(theirs), false);
  }

  std::string session = bench.connect("key");
  // Exec round trip on an open connection.
  if (!shell_only) {
    const int n = runs * 10;
    std::vector<double> ours, theirs;
    for (int i = 0; i < n; ++i) ours.push_back(bench.exec_true(session));
    {
      ControlMaster master(server, logs.path() / "control", target);
      auto client = openssh(server, master.via({target, "true"}));
      for (int i = 0; i < n; ++i) {
        auto t = Clock::now();
        must(run_quiet(client) == 0, "ssh -S true");
        theirs.push_back(seconds_since(t));
      }
    }
    std::printf("  exec round trip, %d each:\n", n);
    print_line("ssh_exec true vs ssh -S true", stats_of(ours), stats_of(theirs), true);
  }

  // 256 MiB of shell output: alone, then with exec round trips on the same connection meanwhile,
  // each beside OpenSSH's; with the shell cell alone, `runs` rounds of it in turns.
  {
    const std::string produce = fmt::format("head -c {} /dev/zero", kStreamBytes);
    auto mbps = [](double s) { return static_cast<double>(kStreamBytes) / s / 1e6; };
    // Seconds from the command to the shell's end marker; exec round trips meanwhile go to `during`.
    auto stream = [&](bool with_execs, std::vector<double>& during) {
      bench.host().shell_output = std::make_shared<CountingChannel>();
      auto opened = bench.call("shell_open", {{"sessionId", session}, {"cols", 80}, {"rows", 24}, {"onData", {{"channel", 1}}}});
      must(opened.ok(), "shell_open");
      std::string shell = opened->get<std::string>();
      auto& out = *bench.host().shell_output;
      // Raw mode: the terminal passes the bytes through as they are, as `ssh -tt` sees them.
      std::string line = "stty raw -echo; " + produce + "; exit\n";
      std::vector<std::uint8_t> data(line.begin(), line.end());
      std::atomic<bool> streaming{with_execs};
      std::thread prober([&] {
        while (streaming) during.push_back(bench.exec_true(session));
      });
      auto t = Clock::now();
      must(bench.call("shell_write", {{"shellId", shell}, {"data", data}}).ok(), "shell_write");
      must(out.wait_end(300s), "shell end");
      double seconds = seconds_since(t);
      streaming = false;
      prober.join();
      must(out.count() >= kStreamBytes, fmt::format("shell output {} bytes", out.count()));
      return seconds;
    };
    // OpenSSH's time less its connection set-up (an `ssh -tt host true`), as ours starts on an open shell.
    auto openssh_seconds = [&](std::vector<std::string> args) {
      auto t = Clock::now();
      must(run_quiet(openssh(server, args)) == 0, "ssh " + args.back());
      return seconds_since(t);
    };
    std::printf("  256 MiB of output (OpenSSH less its set-up):\n");
    const int rounds = shell_only ? runs : 1;
    for (int round = 0; round < rounds; ++round) {
      std::vector<double> idle, during;
      double alone = stream(false, idle);
      double setup = openssh_seconds({target, "true"});
      double theirs = openssh_seconds({target, produce}) - setup;
      double setup_tty = openssh_seconds({"-tt", target, "true"});
      double theirs_tty = openssh_seconds({"-tt", target, "stty raw -echo; " + produce}) - setup_tty;
      double busy = stream(true, during);
      // OpenSSH's own way to run commands beside a shell on one connection: a ControlMaster, the
      // shell and a loop of `ssh -S ... true` through it.
      std::vector<double> their_during;
      double theirs_busy = 0;
      {
        ControlMaster master(server, logs.path() / "control-stream", target);
        double setup_mux = openssh_seconds(master.via({"-tt", target, "true"}));
        std::atomic<bool> their_streaming{true};
        std::thread their_prober([&] {
          auto client = openssh(server, master.via({target, "true"}));
          while (their_streaming) {
            auto t = Clock::now();
            must(run_quiet(client) == 0, "ssh -S true");
            their_during.push_back(seconds_since(t));
          }
        });
        theirs_busy = openssh_seconds(master.via({"-tt", target, "stty raw -echo; " + produce})) - setup_mux;
        their_streaming = false;
        their_prober.join();
      }
      std::printf("  %-34s ours %8.1f MB/s  OpenSSH %8.1f MB/s  ratio %.2fx of its throughput\n",
                  "shell_open pty vs ssh host head", mbps(alone), mbps(theirs), theirs / alone);
      std::printf("  %-34s ours %8.1f MB/s  OpenSSH %8.1f MB/s  ratio %.2fx of its throughput\n",
                  "shell_open pty vs ssh -tt head", mbps(alone), mbps(theirs_tty), theirs_tty / alone);
      std::printf("  %-34s ours %8.1f MB/s  OpenSSH %8.1f MB/s  ratio %.2fx of its throughput\n",
                  "  with execs meanwhile (-S, -tt)", mbps(busy), mbps(theirs_busy), theirs_busy / busy);
      auto d = stats_of(during);
      auto theirs_d = stats_of(their_during);
      std::printf("  execs of true during the stream: ours %zu, median %.2f ms; ssh -S %zu, median %.2f ms\n", d.n,
                  d.median * 1e3, theirs_d.n, theirs_d.median * 1e3);
    }
  }
  bench.disconnect(session);

  // server_status: one, then 20 at once.
  if (!shell_only) {
    auto probe = [&](const std::string& id) {
      auto r = bench.call("server_status", {{"id", id}});
      must(r.ok() && (*r)["online"] == true && (*r)["oomCount"] == 1 && !r->contains("error"),
           "server_status " + (r ? r->dump() : r.error()));
    };
    probe("p0");  // warm-up
    std::vector<double> one, twenty;
    const int rounds = std::max(3, runs / 4);
    for (int i = 0; i < rounds; ++i) {
      auto t = Clock::now();
      probe("p0");
      one.push_back(seconds_since(t));
    }
    for (int i = 0; i < rounds; ++i) {
      auto t = Clock::now();
      std::vector<std::thread> all;
      for (int k = 0; k < 20; ++k) all.emplace_back([&, k] { probe(fmt::format("p{}", k)); });
      for (auto& th : all) th.join();
      twenty.push_back(seconds_since(t));
    }
    // OpenSSH: 20 `ssh` processes at once, each a full connection running the same probe command.
    std::vector<double> twenty_openssh;
    auto probe_cmd = openssh(server, {target, std::string(brackmoor::servers::kOomProbe)});
    for (int i = 0; i < rounds; ++i) {
      auto t = Clock::now();
      std::vector<std::thread> all;
      for (int k = 0; k < 20; ++k) all.emplace_back([&] { must(run_quiet(probe_cmd) == 0, "ssh probe"); });
      for (auto& th : all) th.join();
      twenty_openssh.push_back(seconds_since(t));
    }
    auto a = stats_of(one), b = stats_of(twenty), c = stats_of(twenty_openssh);
    std::printf("  server_status, median of %d:      one %8.2f ms   20 at once %8.2f ms   ratio %.2fx\n", rounds,
                a.median * 1e3, b.median * 1e3, b.median / a.median);
    std::printf("  20 at once against 20 ssh at once: ours %8.2f ms   OpenSSH %8.2f ms   ratio %.2fx\n",
                b.median * 1e3, c.median * 1e3, b.median / c.median);
  }
  return 0;
}
