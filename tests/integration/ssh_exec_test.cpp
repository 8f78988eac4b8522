// Remote commands on a real sshd: what ssh_exec answers for each kind of output and exit, many at
// once on one session, and a server that dies under a running command.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <map>

#include "ssh/channel.hpp"
#include "ssh/exec.hpp"
#include "sftp_peer.hpp"
#include "ssh_session.hpp"

namespace brackmoor::test {
namespace {

struct ExecCase {
  const char* cmd;
  bool ok;
  std::string text;  // answer or error
};

TEST(SshExec, OutputStatusAndStderr) {
  SshTestBed bed;
  std::string s = bed.session();
  const std::vector<ExecCase> cases = {
      {"true", true, ""},
      {"echo word", true, "word\n"},
      {"echo warning >&2", true, ""},
      {"printf '  word \\n' >&2; exit 3", false, "word"},
      {"exit 3", false, "command failed (exit Some(3))"},
      {"kill -9 $$", false, "command failed (exit None)"},
      {"printf 'a\\377b\\342\\202'", true, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},
      {"printf 'x\\377' >&2; exit 1", false, "x\xEF\xBF\xBD"},
      {"echo out1; echo err1 >&2; echo out2", true, "out1\nout2\n"},
      {"echo out; echo err >&2; exit 2", false, "err"},
  };
  for (const auto& c : cases) {
    auto r = bed.exec(s, c.cmd);
    ASSERT_EQ(r.ok(), c.ok) << c.cmd << ": " << (r ? r->dump() : r.error());
    EXPECT_EQ(r ? r->get<std::string>() : r.error(), c.text) << c.cmd;
  }
  EXPECT_EQ(bed.exec("no-such-session", "true").error(), "session not found (disconnected?)");
}

// The page never shows a command's output: the first kExecOutputKept bytes are answered, the rest
// read and dropped, and the command runs to its end (its status still decides).
TEST(SshExec, LargeOutputIsKeptUpToItsBoundAndTheCommandRunsToItsEnd) {
  SshTestBed bed;
  std::string s = bed.session();
  const std::string flood = "head -c 40000000 /dev/zero | tr '\\0' a; ";
  auto r = bed.exec(s, flood + "echo end >&2");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->get<std::string>(), std::string(ssh::kExecOutputKept, 'a'));
  auto failed = bed.exec(s, flood + "echo finished >&2; exit 5");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "finished");
}

// The helpers the file commands call: by default an output past kExecOutputKept fails the
// collection with the command named (a tree transfer's `du -sk` answered without end), and each
// other way of meeting the bound keeps what it says.
TEST(SshExec, CollectedOutputIsBounded) {
  SshTestBed bed;
  std::string id = bed.session();
  auto& backend = bed.backend().backend();
  auto session = run_on(backend.runtime(), get_session(backend.state(), id));
  ASSERT_TRUE(session) << session.error();
  auto& connection = *(*session)->connection;
  const std::string flood = "head -c 3000000 /dev/zero | tr '\\0' a; echo finished >&2; exit 2";
  auto failed = run_on(backend.runtime(), ssh::exec_collect(connection, flood));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), flood + ": output larger than 1 MiB");
  auto dropped = run_on(backend.runtime(), ssh::exec_collect(connection, flood, 1000, ssh::PastLimit::drop));
  ASSERT_TRUE(dropped) << dropped.error();
  EXPECT_EQ(dropped->out.size(), 1000u);
  EXPECT_EQ(dropped->exit_status, 2u);
  auto closed = run_on(backend.runtime(), ssh::exec_collect(connection, "yes", 1000, ssh::PastLimit::close));
  ASSERT_TRUE(closed) << closed.error();
  EXPECT_EQ(closed->out.size(), 1000u);
}

// A command (or a server) can write to standard error without end: what is kept for the message
// is bounded, and the output and the status still arrive.
TEST(SshExec, EndlessStandardErrorIsKeptUpToItsBound) {
  SshTestBed bed;
  std::string s = bed.session();
  const std::string flood = "head -c 30000000 /dev/zero | tr '\\0' e >&2; ";
  auto failed = bed.exec(s, flood + "exit 4");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), std::string(ssh::kStderrKept, 'e'));
  auto ok = bed.exec(s, flood + "echo done");
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->get<std::string>(), "done\n");
}

TEST(SshExec, FiftyAtOnceOnOneSession) {
  SshTestBed bed;
  std::string s = bed.session();
  std::vector<std::future<outcome<json>>> running;
  for (int i = 0; i < 50; ++i)
    running.push_back(bed.backend().start("ssh_exec", {{"sessionId", s}, {"cmd", "sleep 0.2; echo " + std::to_string(i)}}));
  for (int i = 0; i < 50; ++i) {
    auto r = running[static_cast<std::size_t>(i)].get();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, std::to_string(i) + "\n");
  }
}

TEST(SshExec, ServerKilledUnderARunningCommand) {
  SshTestBed bed;
  std::string s = bed.session();
  auto running = bed.backend().start("ssh_exec", {{"sessionId", s}, {"cmd", "sleep 60"}});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  bed.server().kill();
  ASSERT_EQ(running.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  auto r = running.get();
  EXPECT_FALSE(r.ok());
  auto later = bed.exec(s, "true");  // the session stays listed; its connection is gone
  ASSERT_FALSE(later.ok());
  EXPECT_NE(later.error(), "session not found (disconnected?)");
  EXPECT_FALSE(later.error().empty());
}

TEST(SshExec, DisconnectedSessionsLeaveNoDescriptors) {
  SshTestBed bed;
  auto open_fds = [] {
    std::map<std::string, std::string> fds;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      fds[e.path().filename().string()] = std::filesystem::read_symlink(e.path(), ec).string();
    }
    return fds;
  };
  // The first session also starts the keyring client, which keeps its connection.
  std::string warm = bed.session();
  EXPECT_TRUE(bed.backend().call("ssh_disconnect", {{"sessionId", warm}}).ok());
  auto before = open_fds();
  for (int i = 0; i < 3; ++i) {
    std::string s = bed.session();
    EXPECT_EQ(*bed.exec(s, "echo x"), "x\n");
    EXPECT_TRUE(bed.backend().call("ssh_disconnect", {{"sessionId", s}}).ok());
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto after = open_fds();
  for (const auto& [fd, target] : after)
    if (!before.count(fd) && target.rfind("/proc", 0) != 0) ADD_FAILURE() << "left open: " << fd << " -> " << target;
}

}  // namespace
}  // namespace brackmoor::test
