// post_result: completes an asio handler with its result on the handler's own executor (the
// caller's), never inline. Work finishes on threads that are not the caller's (a connection loop, the
// blocking pool, whoever sets a OneShot) and may hold locks of its own; the caller resumes where it
// was started, after that code has returned.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/post.hpp>

namespace brackmoor {

template <class Handler, class... Args>
void post_result(Handler handler, Args... args) {
  auto ex = boost::asio::get_associated_executor(handler);
  boost::asio::post(ex, [h = std::move(handler), ... a = std::move(args)]() mutable {
    // An operation that could be cancelled is done with its cancellation handler once it completes.
    boost::asio::get_associated_cancellation_slot(h).clear();
    std::move(h)(std::move(a)...);
  });
}

// The same for completions kept in a copyable `std::function`: the handler is held once and the
// first call, from any thread, posts it; later calls do nothing.
template <class Handler>
auto result_poster(Handler handler) {
  struct Held {
    explicit Held(Handler h) : handler(std::move(h)) {}
    std::atomic<bool> used{false};
    std::optional<Handler> handler;
  };
  auto held = std::make_shared<Held>(std::move(handler));
  return [held](auto... args) {
    if (held->used.exchange(true)) return;
    Handler h = std::move(*held->handler);
    held->handler.reset();
    post_result(std::move(h), std::move(args)...);
  };
}

}  // namespace brackmoor
