// Async locks for coroutines: waiting suspends the task instead of blocking a worker thread.
// Waiters are served first come, first served; a queued writer is not overtaken by later readers.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace brackmoor {

// Callers await `lock()` or `lock_shared()` and get a Guard that gives its hold back when it is
// destroyed. `acquire()` takes a free lock at once or queues a Waiter; `release()` records the
// next holders before it wakes them, so a woken coroutine already owns its hold. Guards keep a
// plain pointer, so the lock must outlive them.
class AsyncRwLock {
 public:
  class Guard {
   public:
    Guard() = default;
    Guard(AsyncRwLock* lock, bool exclusive) : lock_(lock), exclusive_(exclusive) {}
    Guard(Guard&& o) noexcept : lock_(std::exchange(o.lock_, nullptr)), exclusive_(o.exclusive_) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        // The old hold goes back first; on self-assignment this would drop the hold being kept,
        // hence the check.
        unlock();
        lock_ = std::exchange(o.lock_, nullptr);
        exclusive_ = o.exclusive_;
      }
      return *this;
    }
    ~Guard() { unlock(); }
    void unlock() {
      // Clearing `lock_` first makes a second `unlock()`, or the destructor after it, do nothing.
      if (auto* l = std::exchange(lock_, nullptr)) l->release(exclusive_);
    }

   private:
    AsyncRwLock* lock_ = nullptr;
    bool exclusive_ = false;
  };

  boost::asio::awaitable<Guard> lock_shared() { co_await acquire(false); co_return Guard(this, false); }
  boost::asio::awaitable<Guard> lock() { co_await acquire(true); co_return Guard(this, true); }

 private:
  struct Waiter {
    bool exclusive;
    std::function<void()> wake;
  };

  boost::asio::awaitable<void> acquire(bool exclusive) {
    auto initiate = [this, exclusive](auto handler) {
      std::unique_lock lk(m_);
      if (waiters_.empty() && (exclusive ? (!writer_ && readers_ == 0) : !writer_)) {
        exclusive ? void(writer_ = true) : void(++readers_);
        lk.unlock();
        boost::asio::post(std::move(handler));
        return;
      }
      // `std::function` needs a copyable target and the handler can only be moved, so it sits
      // behind a shared pointer. `wake` moves it out and may run only once.
      auto h = std::make_shared<decltype(handler)>(std::move(handler));
      waiters_.push_back({exclusive, [h] { boost::asio::post(std::move(*h)); }});
    };
    co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(initiate,
                                                                                         boost::asio::use_awaitable);
  }

  void release(bool exclusive) {
    std::vector<std::function<void()>> wake;
    {
      std::lock_guard lk(m_);
      exclusive ? void(writer_ = false) : void(--readers_);
      // With reader, reader, writer, reader queued when a writer releases, `readers_` becomes 2
      // and the loop stops at the writer, leaving the last reader behind it.
      while (!waiters_.empty()) {
        auto& w = waiters_.front();
        if (w.exclusive) {
          if (readers_ != 0 || writer_ || !wake.empty()) break;
          writer_ = true;
          wake.push_back(std::move(w.wake));
          waiters_.pop_front();
          break;
        }
        if (writer_) break;
        ++readers_;
        wake.push_back(std::move(w.wake));
        waiters_.pop_front();
      }
    }
    // Runs after `m_` is released, so no handler is posted under the mutex.
    for (auto& w : wake) w();
  }

  // This mutex guards `readers_`, `writer_` and `waiters_`.
  std::mutex m_;
  int readers_ = 0;
  bool writer_ = false;
  std::deque<Waiter> waiters_;
};

// An async mutex is the exclusive half of the read-write lock.
class AsyncMutex {
 public:
  using Guard = AsyncRwLock::Guard;
  boost::asio::awaitable<Guard> lock() { return lock_.lock(); }

 private:
  AsyncRwLock lock_;
};

}  // namespace brackmoor
