// The channel as a byte stream, as the SFTP client, SCP and tar pipes use it: data out and back
// through a remote `cat`, both directions at once, larger than every window and buffer on the way.
#include <gtest/gtest.h>

#include <future>
#include <random>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "base/runtime.hpp"
#include "ssh/auth.hpp"
#include "ssh_peers.hpp"

namespace brackmoor::test {
namespace {

using namespace boost::asio::experimental::awaitable_operators;

// A coroutine on the runtime runs a writer and a reader at once over one channel, while the test
// thread waits on the promise. Each step reports failure as text and success as an empty string,
// so the final check prints what went wrong.
TEST(SshChannel, StreamsBothWaysThroughCat) {
  SshServer server;
  Runtime runtime(4);
  ssh::Login s{"127.0.0.1", server.port(), test_user().name, ssh::AuthKind::key, server.keys().ed25519.string()};
  std::vector<std::uint8_t> sent(24u << 20);
  // A fixed seed gives the same bytes on each run, so a mismatch can be repeated.
  std::mt19937 rng(7);
  for (auto& b : sent) b = static_cast<std::uint8_t>(rng());

  std::promise<std::string> done;
  auto body = [&]() -> asio::awaitable<void> {
    auto conn = co_await ssh::connect_and_auth(s, std::nullopt);
    if (!conn) {
      done.set_value("connect: " + conn.error());
      co_return;
    }
    // The shell reaches the echo only after cat has seen end of input, so "done" on stderr also
    // proves that closing the write side got through.
    const std::string command = "cat; echo done >&2";
    auto ch = co_await (*conn)->open_exec(command);
    if (!ch) {
      done.set_value("open: " + ch.error());
      co_return;
    }
    auto stream = *ch;
    auto writer = [&]() -> asio::awaitable<std::string> {
      // 24 MiB goes out in 24 pieces of 1 MiB. The size must stay a multiple of the piece, since
      // subspan may not run past the end.
      for (std::size_t at = 0; at < sent.size(); at += 1u << 20) {
        auto w = co_await stream->write_all(std::span(sent).subspan(at, 1u << 20));
        if (!w) co_return "write: " + w.error();
      }
      // Without this end of input cat would keep waiting, and the reader would never get its
      // zero-length read.
      auto e = co_await stream->close_write();
      co_return e ? "" : "eof: " + e.error();
    };
    auto reader = [&]() -> asio::awaitable<std::string> {
      std::vector<std::uint8_t> got, buf(100000);
      for (;;) {
        auto n = co_await stream->read_some(buf);
        if (!n) co_return "read: " + n.error();
        if (*n == 0) break;
        got.insert(got.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
      }
      if (got != sent) co_return "bytes differ: got " + std::to_string(got.size());
      auto err = stream->take_stderr();
      co_return std::string(err.begin(), err.end()) == "done\n" ? "" : "stderr: " + std::string(err.begin(), err.end());
    };
    // Both must run together: cat stops reading once its output is blocked, so writing everything
    // before the first read could stall.
    auto [w, r] = co_await (writer() && reader());
    done.set_value(w + r);
  };
  asio::co_spawn(runtime.executor(), body, asio::detached);
  auto f = done.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(f.get(), "");
}

}  // namespace
}  // namespace brackmoor::test
