// LocalProcess against real programs: pipes, stderr, exit status, environment, descriptors, EPIPE.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/local_process.hpp"
#include "sftp_peer.hpp"

namespace brackmoor::test {
namespace {

using platform::LocalProcess;

struct Run {
  std::string out;
  platform::ProcessExit exit;
  std::string err;
};

// Starts argv, writes `input`, closes stdin, reads stdout to the end and waits for the exit.
Run run_child(Runtime& rt, std::vector<std::string> argv, std::string input = {},
              std::vector<std::pair<std::string, std::string>> env = {}) {
  auto p = LocalProcess::start(rt.executor(), argv, env);
  EXPECT_TRUE(p) << p.error();
  auto proc = *p;
  return run_on(rt, [](std::shared_ptr<LocalProcess> proc, std::string input) -> asio::awaitable<Run> {
    Run r;
    if (!input.empty()) {
      auto w = co_await proc->write_all(std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()));
      EXPECT_TRUE(w);
    }
    EXPECT_TRUE(co_await proc->close_write());
    std::vector<std::uint8_t> buf(4096);
    for (;;) {
      auto n = co_await proc->read_some(buf);
      EXPECT_TRUE(n);
      if (!n || *n == 0) break;
      r.out.append(reinterpret_cast<char*>(buf.data()), *n);
    }
    r.exit = co_await proc->wait();
    r.err = proc->stderr_text();
    co_return r;
  }(proc, std::move(input)));
}

TEST(LocalProcess, PipesStderrExitStatusAndEnvironment) {
  Runtime rt(2);
  auto cat = run_child(rt, {"cat"}, std::string("a\0b\n", 4));
  EXPECT_EQ(cat.out, std::string("a\0b\n", 4));
  EXPECT_EQ(cat.exit.exit_status, 0u);

  // Arguments reach the program as given: nothing is interpreted by a shell.
  auto echo = run_child(rt, {"echo", "$HOME", "; rm -rf /", "'q'"});
  EXPECT_EQ(echo.out, "$HOME ; rm -rf / 'q'\n");

  auto failing = run_child(rt, {"sh", "-c", "echo oops >&2; exit 3"});
  EXPECT_EQ(failing.exit.exit_status, 3u);
  EXPECT_EQ(failing.err, "oops\n");

  // A child that writes without measure to stderr: the first kStderrKept bytes are kept, the rest is
  // read (the child is not held up) and dropped.
  auto flood = run_child(rt, {"sh", "-c", "head -c 5000000 /dev/zero | tr '\\0' e >&2; echo done"});
  EXPECT_EQ(flood.out, "done\n");
  EXPECT_EQ(flood.err, std::string(LocalProcess::kStderrKept, 'e'));

  auto killed = run_child(rt, {"sh", "-c", "kill -9 $$"});
  EXPECT_FALSE(killed.exit.exit_status);
  EXPECT_EQ(killed.exit.signal, 9);

  auto env = run_child(rt, {"sh", "-c", "printf %s \"$BM_EXTRA\""}, {}, {{"BM_EXTRA", "1 2"}});
  EXPECT_EQ(env.out, "1 2");
}

TEST(LocalProcess, ChildSeesOnlyItsThreePipes) {
  Runtime rt(2);
  int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  ASSERT_GE(leaked, 0);
  // ls opens the folder itself as descriptor 3.
  auto r = run_child(rt, {"ls", "/proc/self/fd"});
  ::close(leaked);
  EXPECT_EQ(r.out, "0\n1\n2\n3\n");
}

TEST(LocalProcess, ChildSigpipeIsDefault) {
  Runtime rt(2);
  // `yes` writing into a pipe whose reader quit must die of SIGPIPE, as it would from a shell,
  // although this process ignores the signal.
  auto r = run_child(rt, {"sh", "-c", "(yes; echo \"status $?\" >&2) | head -c1 >/dev/null"});
  EXPECT_EQ(r.err, "status 141\n");
}

TEST(LocalProcess, WriteToExitedChildFailsAndStartFailureIsReported) {
  Runtime rt(2);
  auto p = LocalProcess::start(rt.executor(), {"true"});
  ASSERT_TRUE(p);
  auto proc = *p;
  auto result = run_on(rt, [](std::shared_ptr<LocalProcess> proc) -> asio::awaitable<outcome<void>> {
    co_await proc->wait();
    std::vector<std::uint8_t> big(1 << 20, 'x');
    co_return co_await proc->write_all(big);
  }(proc));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Broken pipe");

  auto missing = LocalProcess::start(rt.executor(), {"/nonexistent/program"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

// The SFTP client closes its stream from whichever thread ends it, while its reader and writer run
// on the runtime's threads: a read or write that starts as the close comes must end, never touch
// what the close freed (ASan and TSan see that here; the plain run sees only the ends).
TEST(LocalProcess, CloseFromAnotherThreadEndsReadsAndWritesInFlight) {
  Runtime rt(4);
  for (int round = 0; round < 100; ++round) {
    auto p = LocalProcess::start(rt.executor(), {"cat"});
    ASSERT_TRUE(p) << p.error();
    auto proc = *p;
    auto reader = start_on(rt, [](std::shared_ptr<LocalProcess> proc) -> asio::awaitable<bool> {
      std::vector<std::uint8_t> buf(4096);
      for (;;) {
        auto n = co_await proc->read_some(buf);
        if (!n || *n == 0) co_return true;
      }
    }(proc));
    auto writer = start_on(rt, [](std::shared_ptr<LocalProcess> proc) -> asio::awaitable<bool> {
      std::vector<std::uint8_t> chunk(65536, 'x');
      for (;;) {
        if (!co_await proc->write_all(chunk)) co_return true;
      }
    }(proc));
    // Each round closes a little later, so some closes meet a start and some a pending operation.
    std::this_thread::sleep_for(std::chrono::microseconds(round * 20));
    proc->close();
    ASSERT_EQ(reader.wait_for(std::chrono::minutes(2)), std::future_status::ready) << round;
    ASSERT_EQ(writer.wait_for(std::chrono::minutes(2)), std::future_status::ready) << round;
    auto exit = run_on(rt, proc->wait());
    EXPECT_TRUE(exit.exit_status || exit.signal) << round;
  }
}

TEST(LocalProcess, DroppedChildIsStillReaped) {
  Runtime rt(2);
  pid_t pid;
  {
    auto p = LocalProcess::start(rt.executor(), {"cat"});
    ASSERT_TRUE(p);
    pid = (*p)->pid();
  }  // closing stdin ends cat; the reaper collects it
  for (int i = 0; i < 200 && ::kill(pid, 0) == 0; ++i) ::usleep(10000);
  EXPECT_NE(::kill(pid, 0), 0) << "child " << pid << " left as a zombie";
}

}  // namespace
}  // namespace brackmoor::test
