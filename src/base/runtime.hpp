// The async runtime: one io_context run by a pool of worker threads for the command coroutines,
// and a separate pool for blocking work (credential store, local file I/O, name resolution).
#pragma once

#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/post_result.hpp"

namespace brackmoor {

namespace asio = boost::asio;

class Runtime {
 public:
  explicit Runtime(unsigned workers = 0, unsigned blocking_threads = 8);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return io_; }
  asio::any_io_executor executor() { return io_.get_executor(); }
  asio::thread_pool& blocking() { return blocking_; }

  // Ends the workers after the queued work has been abandoned; called by the destructor.
  void stop();

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::thread_pool blocking_;
  std::vector<std::thread> workers_;
};

// Runs `f` on the blocking pool (or on a strand of it) and resumes the awaiting coroutine on its own
// executor with the result. Pass a named lambda, never a temporary one: GCC 12 destroys a lambda
// temporary given to a coroutine twice.
template <class Pool, class F>
asio::awaitable<std::invoke_result_t<F&>> on_blocking_pool(Pool& pool, F f) {
  using R = std::invoke_result_t<F&>;
  static_assert(!std::is_void_v<R>, "return a value (e.g. outcome<void>)");
  auto initiate = [&pool, fn = std::move(f)](auto handler) mutable {
    asio::post(pool, [h = std::move(handler), fn = std::move(fn)]() mutable { post_result(std::move(h), fn()); });
  };
  R result = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(R)>(std::move(initiate),
                                                                                   asio::use_awaitable);
  co_return result;
}

}  // namespace brackmoor
