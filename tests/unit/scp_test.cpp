// The SCP exchange against the real `scp` in sink and source mode (local children speaking the
// protocol on stdin/stdout), and against scripted answers for what a well-behaved scp never sends.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "files/local_file.hpp"
#include "platform/local_process.hpp"
#include "scp/scp.hpp"
#include "ssh_peers.hpp"
#include "transfer_fixture.hpp"

namespace brackmoor::test {
namespace {

namespace fs = std::filesystem;
using brackmoor::kTransferBuffer;

// The test framework builds a new fixture for each test, so no runtime or file carries over from
// one test to the next.
struct ScpTest : ::testing::Test {
  Runtime rt{2, 2};
  TempDir dir{"bm-scp"};
};

TEST_F(ScpTest, RoundTripThroughRealScpIsByteExact) {
  fs::create_directory(dir.path() / "remote");
  // No data, a single byte, and two and a half buffers, so that the largest transfer ends with a
  // partly filled buffer.
  const std::vector<std::uint64_t> sizes = {0, 1, kTransferBuffer * 5 / 2};
  for (auto size : sizes) {
    SCOPED_TRACE(size);
    auto src = dir.path() / "src.bin";
    write_random_file(src, size, static_cast<std::uint32_t>(size));
    auto remote = dir.path() / "remote" / "file name's.bin";

    auto sink = platform::LocalProcess::start(rt.executor(), {"scp", "-t", remote.string()});
    ASSERT_TRUE(sink) << sink.error();
    std::vector<std::uint64_t> sent;
    // The coroutine reaches its captures through the closure, a temporary that lives until the end
    // of this full expression. It is run within the same expression; keeping the awaitable and
    // running it later would leave it with a dead closure.
    auto up = run_coro(rt, [&]() -> boost::asio::awaitable<outcome<void>> {
      auto file = co_await files::LocalFile::open_read(rt.blocking(), src.string());
      if (!file) co_return std::move(file).take_failure();
      co_return co_await scp::scp_send(**sink, remote.string(), **file, size,
                                       [&](std::uint64_t d) { sent.push_back(d); });
    }());
    ASSERT_TRUE(up) << up.error();
    // The sink has to exit before its file is read: status 0 shows that scp itself took the
    // transfer as complete, not just that the sender was satisfied.
    EXPECT_EQ(run_coro(rt, (*sink)->wait()).exit_status, 0u);
    EXPECT_EQ(sha256_of_file(remote), sha256_of_file(src));

    auto source = platform::LocalProcess::start(rt.executor(), {"scp", "-f", remote.string()});
    ASSERT_TRUE(source) << source.error();
    auto back = dir.path() / "back.bin";
    std::vector<std::uint64_t> received;
    // The start value 99 is none of the tested sizes, so the later check proves that scp_receive
    // sets the total, even to 0 for an empty file.
    std::uint64_t total = 99;
    auto down = run_coro(rt, [&]() -> boost::asio::awaitable<outcome<void>> {
      auto target = co_await files::DownloadTarget::create(rt.blocking(), back.string());
      if (!target) co_return std::move(target).take_failure();
      auto got = co_await scp::scp_receive(**source, (*target)->file(), [&](std::uint64_t d) { received.push_back(d); },
                                           total);
      // A failed receive returns before commit, so commit is reached only with a fully received
      // file.
      if (!got) co_return got;
      co_return co_await (*target)->commit();
    }());
    ASSERT_TRUE(down) << down.error();
    EXPECT_EQ(total, size);
    EXPECT_EQ(sha256_of_file(back), sha256_of_file(src));
    // A local file gives whole buffers; a pipe gives what it holds, one progress call per chunk.
    if (size == kTransferBuffer * 5 / 2) {
      // Progress is a running total and not the size of each chunk: one buffer, two buffers, then
      // the full two and a half.
      EXPECT_EQ(sent, (std::vector<std::uint64_t>{kTransferBuffer, 2 * kTransferBuffer, size}));
    }
    EXPECT_TRUE(std::is_sorted(received.begin(), received.end()));
    // An empty file causes no call, so back() may be used only for the other sizes.
    if (size == 0) {
      EXPECT_TRUE(received.empty());
    } else {
      EXPECT_EQ(received.back(), size);
    }
  }
}

TEST_F(ScpTest, MissingRemoteFileGivesTheRemoteMessage) {
  auto missing = dir.path() / "missing";
  auto source = platform::LocalProcess::start(rt.executor(), {"scp", "-f", missing.string()});
  ASSERT_TRUE(source);
  BytesWriter out;
  std::uint64_t total = 0;
  auto r = run_coro(rt, scp::scp_receive(**source, out, {}, total));
  ASSERT_FALSE(r);
  // The first "scp: " is added on the receiving side, the second belongs to the message the remote
  // scp sent.
  EXPECT_EQ(r.error(), "scp: scp: " + missing.string() + ": No such file or directory");
  EXPECT_TRUE(out.data.empty());
}

TEST_F(ScpTest, DownloadAnswersFromTheServer) {
  // This is the largest 64-bit size. It parses and then fails for lack of data, while the number
  // one higher is already refused as a bad header.
  const std::string max = "18446744073709551615";
  struct Case {
    std::string script;
    std::string error;  // empty: success
    std::string data;
  };
  // Scripts with a zero byte give their length, since building a string from a plain literal stops
  // at the first zero. The size field takes digits with an optional plus; a second space makes the
  // field empty and so bad. In the "disk full" case the text is joined on separately because the d
  // would otherwise be read as a further hex digit of \x02.
  const std::vector<Case> cases = {
      {std::string("C0644 12 report final.txt\nhello world!\0", 40), "", "hello world!"},
      {std::string("C0644 +12 x\nhello world!\0", 26), "", "hello world!"},
      {std::string("C0644 0 empty\n\0", 15), "", ""},
      {"C0644 -12 x\n", "scp: bad header \"0644 -12 x\"", ""},
      {"C0644 12x x\n", "scp: bad header \"0644 12x x\"", ""},
      {"C0644  12 x\n", "scp: bad header \"0644  12 x\"", ""},
      {"C0644\n", "scp: bad header \"0644\"", ""},
      {"C0644 18446744073709551616 x\n", "scp: bad header \"0644 18446744073709551616 x\"", ""},
      {"C0644 " + max + " x\n", "scp: connection closed mid-file", ""},
      {"C0644 1x a\tb\x01\n", "scp: bad header \"0644 1x a\\tb\\u{1}\"", ""},
      {"C0644 12 x\nhello", "scp: connection closed mid-file", "hello"},
      {"D0755 0 dir\n", "scp: remote path is a directory", ""},
      {"T1 0 1 0\n", "scp: unexpected protocol byte 84", ""},
      {std::string("\0", 1), "scp: unexpected protocol byte 0", ""},
      {"", "scp: unexpected end of file", ""},
      {"\x01 warning \r\n", "scp: warning", ""},
      {"\x02no such file\n", "scp: no such file", ""},
      {"\x02no line feed", "scp: unexpected end of file", ""},
      {std::string("C0644 2 x\nab\x02", 13) + "disk full\n", "scp: disk full", "ab"},
      // A path or a parent reference where a name belongs.
      {"C0644 2 ../x\nab", "scp: invalid file name \"../x\"", ""},
      {"C0644 2 ..\nab", "scp: invalid file name \"..\"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    ScriptedStream stream(c.script, 3);
    BytesWriter out;
    std::vector<std::uint64_t> progress;
    std::uint64_t total = 0;
    auto r = run_coro(rt, scp::scp_receive(stream, out, [&](std::uint64_t d) { progress.push_back(d); }, total));
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      // The receiver sends three zero bytes in a good transfer: one to start, one to accept the
      // header and one to confirm the data.
      EXPECT_EQ(stream.written(), std::string("\0\0\0", 3));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
    // Data that arrived before a failure stays written and counted: "hello" out of 12 announced
    // bytes reaches the writer, and the last progress value is 5.
    EXPECT_EQ(out.data, c.data);
    if (c.data.empty()) {
      EXPECT_TRUE(progress.empty());
    } else {
      EXPECT_EQ(progress.back(), c.data.size());
    }
  }
}

// A status line has a length limit, so a peer that sends no line feed cannot make the message grow
// without end.
TEST_F(ScpTest, OverlongStatusLineKeepsItsFirstBytes) {
  std::string line(70000, 'x');
  ScriptedStream stream("\x02" + line + "\n");
  auto r = run_coro(rt, scp::scp_read_ack(stream));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "scp: " + std::string(65537, 'x'));
  // The stream held 70002 bytes: the status byte, 70000 x and the line feed. 4463 are left, so
  // 65539 were taken: the status byte, the 65537 kept in the message and one more that is dropped.
  EXPECT_EQ(stream.unread().size(), 70000u - 65538u + 1u);
}

TEST_F(ScpTest, UploadRefusesNamesItCannotSend) {
  struct Case {
    std::string remote, error;
  };
  // The header ends at a line feed, so a name that contains one cannot be carried. The other two
  // paths have no last name to send.
  const std::vector<Case> cases = {
      {"/srv/a\nb", "scp: invalid file name \"a\\nb\""},
      {"/", "bad path /"},
      {"", "bad path "},
  };
  for (const auto& c : cases) {
    ScriptedStream stream(std::string("\0\0\0\0", 4));
    BytesReader in("data");
    auto r = run_coro(rt, scp::scp_send(stream, c.remote, in, 4, {}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    // The name is checked before the first write, so a refused upload leaves nothing on the wire
    // although the answers for a full exchange are waiting.
    EXPECT_EQ(stream.written(), "");
  }
}

TEST_F(ScpTest, UploadOfAShrunkFileFails) {
  ScriptedStream stream(std::string("\0\0\0\0", 4));
  BytesReader in("abc");
  auto r = run_coro(rt, scp::scp_send(stream, "/d/f", in, 5, {}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "scp: local file shrank during upload");
  // The header has already promised 5 bytes when the file ends after 3. The zero byte that closes
  // a good file must not follow, or the sender would be declaring the short data complete.
  EXPECT_EQ(stream.written(), "C0644 5 f\nabc");
}

}  // namespace
}  // namespace brackmoor::test
