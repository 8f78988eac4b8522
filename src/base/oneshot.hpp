// OneShot<T>: a value that is set once, from any thread, and awaited by coroutines on any executor.
// Each waiter resumes on its own executor. Single (the default): one waiter, who gets the value
// moved (SFTP replies). Shared: any number of waiters, each given a copy (a child's exit).
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/post_result.hpp"

namespace brackmoor {

template <class T>
class OneShot {
 public:
  enum class Mode { single, shared };
  explicit OneShot(Mode mode = Mode::single) : shared_(mode == Mode::shared) {}

  // The first call wins; later calls are ignored and answer false.
  bool set(T value) {
    std::vector<Handler> waiters;
    {
      std::lock_guard lock(m_);
      if (set_) return false;
      set_ = true;
      waiters.swap(waiters_);
      if (waiters.empty()) {
        value_.emplace(std::move(value));
        return true;
      }
      if (shared_) value_.emplace(value);  // for waiters still to come
    }
    for (std::size_t i = 0; i + 1 < waiters.size(); ++i) waiters[i]->resume(T(value));
    waiters.back()->resume(std::move(value));
    return true;
  }

  // Single mode, with no waiter: the value once it has been set, taken without a wait (which must
  // then not follow); nothing while it has not.
  std::optional<T> try_take() {
    std::lock_guard lock(m_);
    if (!value_) return std::nullopt;
    std::optional<T> v = std::move(value_);
    value_.reset();
    return v;
  }

  bool is_set() const {
    std::lock_guard lock(m_);
    return set_;
  }

  boost::asio::awaitable<T> wait() {
    // Already set: the value is taken here, on the waiter's own executor, without a round through it.
    std::optional<T> ready;
    {
      std::lock_guard lock(m_);
      if (set_ && value_) ready.emplace(shared_ ? T(*value_) : std::move(*value_));
    }
    if (ready) co_return std::move(*ready);
    auto initiate = [this](auto handler) {
      std::unique_lock lock(m_);
      if (!set_) {
        waiters_.push_back(make_waiter(std::move(handler)));
        return;
      }
      T v = shared_ ? T(*value_) : std::move(*value_);
      lock.unlock();
      make_waiter(std::move(handler))->resume(std::move(v));
    };
    co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(T)>(
        initiate, boost::asio::use_awaitable);
  }

 private:
  struct Waiter {
    virtual ~Waiter() = default;
    virtual void resume(T value) = 0;
  };
  template <class H>
  struct WaiterFor : Waiter {
    explicit WaiterFor(H h) : handler(std::move(h)) {}
    // Posted, never run inline: the setter may hold locks of its own.
    void resume(T value) override { post_result(std::move(handler), std::move(value)); }
    H handler;
  };
  template <class H>
  static std::unique_ptr<Waiter> make_waiter(H h) {
    return std::make_unique<WaiterFor<H>>(std::move(h));
  }
  using Handler = std::unique_ptr<Waiter>;

  mutable std::mutex m_;
  // `m_` guards everything below.
  const bool shared_;
  bool set_ = false;
  std::optional<T> value_;
  std::vector<Handler> waiters_;
};

}  // namespace brackmoor
