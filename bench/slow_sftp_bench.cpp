// A slow but steady SFTP server: the scripted server (tests/fixtures/fake_sftp_server.py) answers
// every READDIR and READ of its /slow paths a fixed delay after it reads the request, one after the
// other, as a folder on a busy network disk does. Ours (the SFTP client over the server's pipes)
// against OpenSSH's `sftp -D` on the same server, time to a complete answer: a listing of the folder
// (`ls -l`) and a download of 1 MiB (`get`). Both must finish, however long it takes.
// Run: scripts/build.sh -DBRACKMOOR_TESTS=ON, then
//   bench/run.sh build/bench/slow_sftp_bench [names] [delay seconds]
// (20,000 names at 0.3 s a READDIR by default: about a minute each.)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "files/sftp_fs.hpp"
#include "sftp_peer.hpp"
#include "ssh_peers.hpp"

namespace bt = brackmoor::test;
using Clock = std::chrono::steady_clock;

namespace {

void must(bool ok, const std::string& what) {
  if (ok) return;
  std::fprintf(stderr, "failed: %s\n", what.c_str());
  std::exit(1);
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

boost::asio::awaitable<brackmoor::outcome<std::size_t>> download(brackmoor::sftp::Client& c) {
  BM_CO_TRY(auto file, co_await c.open("/slowfile", brackmoor::sftp::kOpenRead));
  brackmoor::sftp::FileReader reader(file);
  std::vector<std::uint8_t> buf(262144);
  std::size_t total = 0;
  for (;;) {
    BM_CO_TRY(auto n, co_await reader.read(buf));
    if (n == 0) co_return total;
    total += n;
  }
}

}  // namespace

int main(int argc, char** argv) {
  int names = argc > 1 ? std::atoi(argv[1]) : 20000;
  std::string delay = argc > 2 ? argv[2] : "0.3";
  const std::string script = BRACKMOOR_SOURCE_DIR "/tests/fixtures/fake_sftp_server.py";
  std::printf("slow SFTP server: each READDIR (100 names) and READ answered %s s after it is read, %d names, 1 MiB file\n",
              delay.c_str(), names);
  brackmoor::Runtime rt(4);
  auto peer = bt::start_fake_sftp_server(rt, {"slow", delay, std::to_string(names)});
  must(peer.client != nullptr, "open: " + peer.error);

  auto t = Clock::now();
  auto listing = bt::run_on(rt, brackmoor::files::sftp_list(*peer.client, "/slowdir"));
  double ours_list = seconds_since(t);
  must(listing && listing->size() == static_cast<std::size_t>(names),
       listing ? fmt::format("{} names listed", listing->size()) : listing.error());
  t = Clock::now();
  auto got = bt::run_on(rt, download(*peer.client));
  double ours_get = seconds_since(t);
  must(got && *got == 1024 * 1024, got ? fmt::format("{} bytes", *got) : got.error());
  peer.client->close();

  bt::TempDir dir("bm-bench");
  auto server = fmt::format("/usr/bin/python3 {} slow {} {}", script, delay, names);
  auto run_sftp = [&](const std::string& line) {
    auto batch = dir.path() / "batch";
    std::ofstream(batch) << line << "\n";
    std::string out;
    auto start = Clock::now();
    must(bt::run_program({"sftp", "-D", server, "-b", batch.string()}, &out) == 0, "sftp: " + out);
    return std::pair(seconds_since(start), out);
  };
  auto [sftp_list, list_out] = run_sftp("ls -l /slowdir");
  std::size_t listed = 0;
  for (std::size_t pos = 0; (pos = list_out.find("longname", pos)) != std::string::npos; ++pos) ++listed;
  must(listed == static_cast<std::size_t>(names), fmt::format("sftp listed {} names", listed));
  auto [sftp_get, get_out] = run_sftp("get /slowfile " + (dir.path() / "got").string());
  must(std::filesystem::file_size(dir.path() / "got") == 1024 * 1024, "sftp get: " + get_out);

  std::printf("  listing %6d names    ours %8.2f s   sftp -b %8.2f s   ratio %.2fx\n", names, ours_list, sftp_list,
              ours_list / sftp_list);
  std::printf("  download 1 MiB         ours %8.2f s   sftp -b %8.2f s   ratio %.2fx\n", ours_get, sftp_get,
              ours_get / sftp_get);
  return 0;
}
