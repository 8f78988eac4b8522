// Servers that stop answering: a frozen server never stops the rest of the app, every wait on one
// ends (by the connect limit, the status deadline or the keepalive rule) with a message naming it,
// and a server that allows one session channel is told plainly instead of being waited for.
// A freezing proxy of the tests' own stands between the app and a real sshd.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>

#include "freezing_proxy.hpp"
#include "ssh/keepalive.hpp"
#include "ssh_session.hpp"

namespace brackmoor::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Keepalive interval for the tests that wait for the keepalive rule: 4 silent intervals end a
// connection, so a frozen server is given up after about 8 s instead of 2 minutes.
struct ShortKeepalive {
  ShortKeepalive() { ssh::set_keepalive_interval(2s); }
  ~ShortKeepalive() { ssh::set_keepalive_interval(30s); }
};

std::string lost(std::uint16_t port) { return fmt::format("connection to 127.0.0.1:{} lost", port); }

// A folder in the test user's home, made by the user, removed with everything in it.
struct RemoteDir {
  fs::path path;
  explicit RemoteDir(const std::string& name) : path(test_user().home / (name + std::to_string(::getpid()))) {
    run_program({"su", test_user().name, "-c", "mkdir -p '" + path.string() + "'"});
  }
  ~RemoteDir() { fs::remove_all(path); }
  fs::path file(const std::string& name, std::size_t size) const {
    auto p = path / name;
    run_program({"su", test_user().name, "-c",
                 fmt::format("head -c {} /dev/urandom > '{}'", size, p.string())});
    return p;
  }
};

TEST(StuckServer, ConnectFrozenDuringAuthenticationEndsByTheKeepaliveRule) {
  ShortKeepalive keepalive;
  SshTestBed bed;
  FreezingProxy proxy(bed.server().port(), FreezingProxy::after_kex());
  for (const char* auth : {"password", "key"}) {
    SCOPED_TRACE(auth);
    bed.save("frozen", auth, std::string(auth) == "key" ? std::optional(bed.server().keys().ed25519.string()) : std::nullopt,
             test_user().password, "127.0.0.1", proxy.port());
    auto r = bed.connect("frozen");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), lost(proxy.port()));
  }
}

// The key exchange itself frozen: the connect step's own 15 s, as before.
TEST(StuckServer, ConnectFrozenDuringKeyExchangeTimesOut) {
  SshTestBed bed;
  FreezingProxy proxy(bed.server().port(), FreezingProxy::after_bytes(600));
  bed.save("frozen", "password", std::nullopt, test_user().password, "127.0.0.1", proxy.port());
  auto r = bed.connect("frozen");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), fmt::format("connection to 127.0.0.1:{} timed out", proxy.port()));
}

// The status deadline bounds the answer: the connect under it would wait about 2 minutes for the
// keepalive rule, and is dropped instead.
TEST(StuckServer, StatusFrozenDuringAuthenticationTimesOut) {
  SshTestBed bed;
  FreezingProxy proxy(bed.server().port(), FreezingProxy::after_kex());
  bed.save("frozen", "password", std::nullopt, test_user().password, "127.0.0.1", proxy.port());
  auto started = Clock::now();
  auto r = bed.backend().call("server_status", {{"id", "frozen"}}, 100s);
  auto took = Clock::now() - started;
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->dump(), R"({"online":true,"oomCount":null,"oomLast":null,"error":"status check timed out"})");
  EXPECT_GE(took, 20s);
}

// Nine connects stuck in authentication hold nothing the other commands need.
TEST(StuckServer, StuckConnectsLeaveOtherCommandsAnswering) {
  SshTestBed bed;
  FreezingProxy proxy(bed.server().port(), FreezingProxy::after_kex());
  auto healthy = bed.session();
  RemoteDir dir("bm-stuck-");
  auto six = dir.path / "six";
  run_program({"su", test_user().name, "-c", "printf 123456 > '" + six.string() + "'"});
  bed.save("frozen", "password", std::nullopt, test_user().password, "127.0.0.1", proxy.port());

  std::vector<std::future<outcome<json>>> stuck;
  for (int i = 0; i < 9; ++i) stuck.push_back(bed.backend().start("ssh_connect", {{"id", "frozen"}}));
  ASSERT_TRUE(proxy.wait_frozen(9));

  auto list = bed.backend().call("servers_list", json::object(), 30s);
  ASSERT_TRUE(list.ok()) << list.error();
  TempDir local("bm-stuck-local");
  auto got = local.path() / "six";
  auto d = bed.backend().call("fs_download", {{"sessionId", healthy}, {"remote", six.string()}, {"local", got.string()},
                                              {"onProgress", {{"channel", 1}}}},
                              30s);
  ASSERT_TRUE(d.ok()) << d.error();
  std::ifstream in(got);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "123456");
  auto listing = bed.backend().call("fs_list", {{"sessionId", healthy}, {"path", dir.path.string()}}, 30s);
  EXPECT_TRUE(listing.ok()) << listing.error();
  for (auto& f : stuck) EXPECT_EQ(f.wait_for(0s), std::future_status::timeout);
  // The stuck connects end with the backend.
}

TEST(StuckServer, ExecSendsEndOfFile) {
  SshTestBed bed;
  auto session = bed.session();
  auto r = bed.exec(session, R"(read x; echo "got[$x]")");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "got[]\n");
}

// A session on one of two real servers that behave alike: OpenSSH configured so, and tinysshd, which
// is so by design (one session channel per connection; no SFTP unless given the subsystem).
struct Peer {
  const char* name;
  bool tinysshd;
};
constexpr Peer kPeers[] = {{"OpenSSH", false}, {"tinysshd", true}};

struct PeerBed {
  SshTestBed bed;
  std::optional<TinySshd> tiny;
  PeerBed(const Peer& peer, SshServer::Options openssh, TinySshd::Options tinysshd) : bed(std::move(openssh)) {
    if (peer.tinysshd) tiny.emplace(tinysshd);
  }
  // A session logged in with the test user's password (OpenSSH) or key (tinysshd has no passwords).
  std::string session() {
    if (!tiny) return bed.session();
    bed.save("tiny", "key", tiny->key().string(), std::nullopt, "127.0.0.1", tiny->port());
    auto r = bed.connect("tiny");
    EXPECT_TRUE(r.ok()) << (r ? "" : r.error() + "\n" + tiny->log());
    return r ? r->get<std::string>() : std::string();
  }
  std::string log() { return tiny ? tiny->log() : bed.server().log(); }
};

// One session channel per connection, held by the session's SFTP channel: every command that needs
// another channel fails at once, saying why.
TEST(StuckServer, OneSessionChannelServerFailsAtOnce) {
  for (const Peer& peer : kPeers) {
    SCOPED_TRACE(peer.name);
    SshServer::Options openssh;
    openssh.max_sessions = 1;
    PeerBed p(peer, openssh, {.sftp = true});
    auto session = p.session();
    ASSERT_FALSE(session.empty());
    RemoteDir dir("bm-one-");
    dir.file("f", 1000);
    TempDir local("bm-one-local");
    const std::string why =
        "no free session channel: the server allows 1 per connection, and this session's SFTP channel and "
        "terminals hold it";
    auto exec = p.bed.exec(session, "echo hi");
    ASSERT_FALSE(exec.ok());
    EXPECT_EQ(exec.error(), why);
    auto shell = p.bed.backend().call("shell_open", {{"sessionId", session}, {"cols", 80}, {"rows", 24},
                                                     {"onData", {{"channel", 1}}}});
    ASSERT_FALSE(shell.ok());
    EXPECT_EQ(shell.error(), why);
    auto tree = p.bed.backend().call("fs_download_tree", {{"sessionId", session},
                                                          {"remotes", {dir.path.string()}},
                                                          {"localDir", (local.path() / "back").string()},
                                                          {"onProgress", {{"channel", 2}}}});
    ASSERT_FALSE(tree.ok());
    EXPECT_NE(tree.error().find(why), std::string::npos) << tree.error();
    // The SFTP channel itself still serves.
    auto listing = p.bed.backend().call("fs_list", {{"sessionId", session}, {"path", dir.path.string()}});
    ASSERT_TRUE(listing.ok()) << listing.error();
    EXPECT_EQ((*listing)["backend"], "sftp");
  }
}

// A server that ends the whole connection when asked for SFTP: the session is made again in shell
// mode instead of answering a dead one (OpenSSH with a subsystem that kills its sshd). tinysshd
// without the subsystem does the same, and then also ends the connection when its one channel
// closes, which would leave a dead session after the first command: the connect says so instead.
TEST(StuckServer, ConnectionLostWhenAskedForSftpGivesAShellSessionOrSaysWhy) {
  for (const Peer& peer : kPeers) {
    SCOPED_TRACE(peer.name);
    SshServer::Options openssh;
    openssh.sftp = false;
    openssh.custom_subsystem = "sftp kill -9 $PPID";
    PeerBed p(peer, openssh, {.sftp = false});
    if (peer.tinysshd) {
      p.bed.save("tiny", "key", p.tiny->key().string(), std::nullopt, "127.0.0.1", p.tiny->port());
      auto r = p.bed.connect("tiny");
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), "the server has no SFTP and ends the connection after each command, so it cannot be browsed");
      continue;
    }
    auto session = p.session();
    ASSERT_FALSE(session.empty());
    for (int i = 0; i < 2; ++i) {
      auto r = p.bed.exec(session, "echo alive");
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(*r, "alive\n");
    }
    auto listing = p.bed.backend().call("fs_list", {{"sessionId", session}, {"path", "/"}});
    ASSERT_TRUE(listing.ok()) << listing.error();
    EXPECT_EQ((*listing)["backend"], "shell");
  }
}

// Without SFTP a single file comes by SCP, and a tree by a tar stream: a server that falls silent
// before or during them ends the command by the keepalive rule, and no partial file stays.
// (Cut off mid-file, the SCP reader sees the channel end short of the announced size.)
TEST(StuckServer, SilentServerEndsScpAndTreeStreams) {
  ShortKeepalive keepalive;
  SshServer::Options options;
  options.sftp = false;
  SshTestBed bed(options);
  RemoteDir dir("bm-silent-");
  auto big = dir.file("big", 8u << 20);
  struct Case {
    const char* name;
    std::string command;
    std::uint64_t freeze_after;  // server bytes after the connect
    std::string error;           // "{}": the proxy's port
  };
  for (const Case& c : {Case{"scp, before the control line", "fs_download", 0,
                             "Timeout: no answer from the server to 3 keepalive requests"},
                        Case{"scp, mid-file", "fs_download", 256 * 1024, "scp: connection closed mid-file"},
                        Case{"tree, mid-stream", "fs_download_tree", 256 * 1024, "source: connection to 127.0.0.1:{} lost"}}) {
    SCOPED_TRACE(c.name);
    FreezingProxy proxy(bed.server().port(), FreezingProxy::never());
    bed.save("p", "password", std::nullopt, test_user().password, "127.0.0.1", proxy.port());
    auto session = bed.connect("p");
    ASSERT_TRUE(session.ok()) << session.error();
    TempDir local("bm-silent-local");
    json args = c.command == "fs_download"
                    ? json{{"sessionId", *session}, {"remote", big.string()}, {"local", (local.path() / "big").string()},
                           {"onProgress", {{"channel", 1}}}}
                    : json{{"sessionId", *session}, {"remotes", {dir.path.string()}},
                           {"localDir", (local.path() / "back").string()}, {"onProgress", {{"channel", 1}}}};
    proxy.freeze_after(c.freeze_after);
    auto r = bed.backend().call(c.command, args, 120s);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), fmt::format(fmt::runtime(c.error), proxy.port()));
    if (c.command == "fs_download") {
      EXPECT_FALSE(fs::exists(local.path() / "big"));
    }
    EXPECT_TRUE(bed.backend().call("ssh_disconnect", {{"sessionId", *session}}).ok());
  }
}

}  // namespace
}  // namespace brackmoor::test
