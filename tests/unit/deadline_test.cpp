// within(): the answer of work that ends at once, on an executor run by several threads, where the
// work may finish and resume the caller on another thread while the deadline is still being set up.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/deadline.hpp"

namespace brackmoor {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

asio::awaitable<int> at_once(int v) { co_return v; }

asio::awaitable<int> never_before(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
  co_return 1;
}

TEST(Within, WorkThatEndsAtOnceOnAnotherThreadAnswersItsValue) {
  asio::io_context io(4);
  constexpr int kCalls = 4000;
  std::atomic<int> answered{0}, right{0};
  for (int i = 0; i < kCalls; ++i) {
    asio::co_spawn(io, [&answered, &right, i]() -> asio::awaitable<void> {
      auto r = co_await within(10s, at_once(i));
      if (r && *r == i) ++right;
      ++answered;
    }, asio::detached);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back([&io] { io.run(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(answered.load(), kCalls);
  EXPECT_EQ(right.load(), kCalls);
}

TEST(Within, TheDeadlineAnswersWithoutWaitingForTheWork) {
  asio::io_context io;
  std::optional<std::optional<int>> got;
  asio::co_spawn(io, [&got]() -> asio::awaitable<void> {
    got = co_await within(10ms, never_before(200ms));
  }, asio::detached);
  // Runs until the answer; the dropped work still ends on its own afterwards.
  while (!got && io.run_one()) {
  }
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->has_value());
  io.run();
}

}  // namespace
}  // namespace brackmoor
