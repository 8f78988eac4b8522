// within(limit, op): a deadline that bounds the answer. asio's `op() || timer` waits for the loser to
// finish, and work handed to a thread (the blocking pool, a connect) does not stop when cancelled, so
// such a race can wait far beyond its timer. Here `op` runs as a task of its own on the caller's
// executor; the caller resumes with its result, or with nothing once `limit` has passed, and never
// waits for it after that. The task goes on alone and what it finishes with is dropped, so `op` must
// own everything it uses and end by a rule of its own (a connection's keepalive, a closed socket).
#pragma once

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/post_result.hpp"

namespace brackmoor {

template <class T>
boost::asio::awaitable<std::optional<T>> within(std::chrono::steady_clock::duration limit, boost::asio::awaitable<T> op) {
  namespace asio = boost::asio;
  auto ex = co_await asio::this_coro::executor;
  // The timer's wait and its cancel run one at a time on a strand of their own: `op` may end on
  // another thread of the caller's executor at any moment.
  auto timer = std::make_shared<asio::steady_timer>(asio::make_strand(ex), limit);
  auto initiate = [&ex, &timer, &op](auto handler) {
    // Copied out first: once `op` runs, it may finish on another thread and resume the caller,
    // whose frame (with `ex`, `timer` and `op`) is gone by the time this function goes on.
    auto executor = ex;
    auto clock = timer;
    auto work = std::move(op);
    // The first of the two to finish completes the caller; the other's call does nothing.
    auto complete = result_poster(std::move(handler));
    clock->async_wait([complete](boost::system::error_code ec) mutable {
      if (!ec) complete(std::exception_ptr(), std::optional<T>());
    });
    asio::co_spawn(executor, std::move(work), [complete, clock](std::exception_ptr e, T value) mutable {
      asio::post(clock->get_executor(), [clock] { clock->cancel(); });
      complete(e, std::optional<T>(std::move(value)));
    });
  };
  // An exception of `op` is thrown here again.
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, std::optional<T>)>(
      initiate, asio::use_awaitable);
}

}  // namespace brackmoor
