// The stream pipe between local children: what each way of ending gives, and that every byte arrives
// with progress that only grows.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pipe/pipe.hpp"
#include "ssh_peers.hpp"
#include "transfer_fixture.hpp"

namespace brackmoor::test {
namespace {

// Running each end as a shell script lets a case choose its exit status, its stderr text and how
// much it reads.
pipe::LocalCommand sh(const std::string& script) { return {"sh", {"-c", script}, {}}; }

TEST(Pipe, EndingsGiveTheRightMessage) {
  Runtime rt(4, 2);
  struct Case {
    const char* name;
    std::string source, destination;
    std::string error;  // empty: success
  };
  // When both ends fail, the source is named as long as every write succeeded; after a failed
  // write the destination's failure comes first. The message is the trimmed stderr, or the exit
  // status when stderr is blank. The large sources use exec so that head is the child itself: a
  // shell left waiting for it could turn its death by signal into an ordinary exit status, and
  // None would not appear.
  const std::vector<Case> cases = {
      {"silent source", "exit 0", "cat >/dev/null", ""},
      {"stderr of a good source is not shown", "echo noise >&2; echo data", "cat >/dev/null", ""},
      {"source first while every write succeeded", "echo x >&2; exit 2", "cat >/dev/null; echo y >&2; exit 3",
       "source: x"},
      {"blank stderr gives the exit", "exit 4", "cat >/dev/null", "source: command failed (exit Some(4))"},
      {"destination failure", "echo data", "cat >/dev/null; echo '  bad tar  ' >&2; exit 2", "destination: bad tar"},
      {"destination that quits early with an error comes first", "exec head -c 50000000 /dev/zero",
       "head -c 10 >/dev/null; echo broken >&2; exit 1", "destination: broken"},
      {"a killed source has no status", "exec head -c 50000000 /dev/zero", "exec head -c 10 >/dev/null",
       "source: command failed (exit None)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint64_t> progress;
    auto r = run_coro(rt, pipe::pipe_streams(sh(c.source), sh(c.destination),
                                             [&](std::uint64_t d) { progress.push_back(d); }));
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
    // A source that writes nothing must cause no progress call, not even one reporting zero.
    if (c.source == "exit 0") {
      EXPECT_TRUE(progress.empty());
    }
  }
}

// The half-second sleep gives the destination time to exit, so the three bytes meet a pipe without
// a reader.
TEST(Pipe, WriteFailureWithBothEndsContent) {
  Runtime rt(4, 2);
  // Both ends exit 0 but the destination never read: the write failure itself is the message. The
  // source writes one small chunk, handed over before the pump finds the destination gone.
  auto r = run_coro(rt, pipe::pipe_streams(sh("sleep 0.5; printf abc"), sh("exec true"), {}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "destination: Broken pipe");
}

TEST(Pipe, DestinationThatCannotStart) {
  Runtime rt(2, 2);
  // The source would sleep for 30 seconds, so a pipe that waited for its natural end would show up
  // here as a long stall.
  auto r = run_coro(rt, pipe::pipe_streams(sh("exec sleep 30"), pipe::LocalCommand{"no-such-program-bm", {}, {}}, {}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cannot start local command: No such file or directory");
}

TEST(Pipe, EveryByteArrivesWithGrowingProgress) {
  Runtime rt(4, 2);
  TempDir dir("bm-pipe");
  auto in = dir.path() / "in.bin", out = dir.path() / "out.bin";
  // Five million bytes are far more than a pipe holds by default, so the data has to cross in many
  // pieces.
  write_random_file(in, 5'000'000);
  std::vector<std::uint64_t> progress;
  // The output path is passed as an argument and not pasted into the script: the word after the
  // script becomes $0 and the path becomes $1, so the shell does not parse the path as code.
  auto r = run_coro(rt, pipe::pipe_streams(pipe::LocalCommand{"cat", {in.string()}, {}},
                                           pipe::LocalCommand{"sh", {"-c", "cat > \"$1\"", "sh", out.string()}, {}},
                                           [&](std::uint64_t d) { progress.push_back(d); }));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(sha256_of_file(out), sha256_of_file(in));
  // This check has to come before back(), which is undefined on an empty vector. Equal neighbours
  // would pass is_sorted, so the exact final total is checked as well.
  ASSERT_FALSE(progress.empty());
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(progress.back(), 5'000'000u);
}

TEST(Pipe, LocalTarEnvironment) {
  Runtime rt(2, 2);
  // The source checks its own environment: without the variable it writes "unset" and exits 1,
  // which would come back as the error "source: unset".
  pipe::LocalCommand source = sh("test \"$COPYFILE_DISABLE\" = 1 || { echo unset >&2; exit 1; }");
  // This has to happen before pipe_streams, which gets the command as it stands at that call.
  pipe::local_tar_env(source);
  auto r = run_coro(rt, pipe::pipe_streams(source, sh("cat >/dev/null"), {}));
  EXPECT_TRUE(r) << r.error();
}

}  // namespace
}  // namespace brackmoor::test
