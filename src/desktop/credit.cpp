#include "desktop/credit.hpp"

#include <algorithm>
#include <optional>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/post_result.hpp"

namespace brackmoor::desktop {

namespace asio = boost::asio;

namespace {

// A sample of the rate is taken over this much time with work for the page; each new one counts
// half, so the rate follows a change of what is drawn within a few tenths of a second.
constexpr auto kRateSample = std::chrono::milliseconds(100);

}  // namespace

void ByteCredit::sent(std::size_t n) {
  std::lock_guard lock(m_);
  if (unacked_ == 0 && n > 0) busy_since_ = std::chrono::steady_clock::now();
  unacked_ += n;
}

std::uint64_t ByteCredit::drain_rate() const {
  std::lock_guard lock(m_);
  return rate_;
}

void ByteCredit::ack(std::uint64_t n) {
  std::vector<Waiter> ready;
  {
    std::lock_guard lock(m_);
    auto taken = std::min(n, unacked_);
    if (taken > 0) {
      auto now = std::chrono::steady_clock::now();
      sample_bytes_ += taken;
      sample_busy_ += now - busy_since_;
      busy_since_ = now;
      if (sample_busy_ >= kRateSample) {
        auto rate = static_cast<std::uint64_t>(static_cast<double>(sample_bytes_) /
                                               std::chrono::duration<double>(sample_busy_).count());
        rate_ = rate_ == 0 ? rate : (rate_ + rate) / 2;
        sample_bytes_ = 0;
        sample_busy_ = {};
      }
    }
    unacked_ -= taken;
    auto keep = std::partition(waiters_.begin(), waiters_.end(),
                               [&](const Waiter& w) { return unacked_ > w.max_unacked; });
    std::move(keep, waiters_.end(), std::back_inserter(ready));
    waiters_.erase(keep, waiters_.end());
  }
  for (auto& w : ready) w.resume(true);
}

void ByteCredit::close() {
  std::vector<Waiter> ready;
  {
    std::lock_guard lock(m_);
    closed_ = true;
    ready.swap(waiters_);
  }
  for (auto& w : ready) w.resume(false);
}

std::uint64_t ByteCredit::unacked() const {
  std::lock_guard lock(m_);
  return unacked_;
}

asio::awaitable<bool> ByteCredit::wait_below(std::size_t max_unacked) {
  // The usual case while output flows: credit is there, and the pump goes on without a trip through
  // its executor for every chunk.
  {
    std::lock_guard lock(m_);
    if (closed_) co_return false;
    if (unacked_ <= max_unacked) co_return true;
  }
  auto initiate = [self = shared_from_this(), max_unacked](auto handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    // The completion always runs on the waiter's own executor, never on the acknowledging thread.
    std::function<void(bool)> resume = result_poster(std::move(handler));
    std::unique_lock lock(self->m_);
    if (self->closed_ || self->unacked_ <= max_unacked) {
      bool writable = !self->closed_;
      lock.unlock();
      resume(writable);
      return;
    }
    std::uint64_t id = self->next_waiter_++;
    // Connected before the waiter is published: once it is, an acknowledgement may complete it at once.
    if (slot.is_connected()) {
      slot.assign([weak = std::weak_ptr<ByteCredit>(self), id](asio::cancellation_type) {
        auto credit = weak.lock();
        if (!credit) return;
        std::function<void(bool)> cancelled;
        {
          std::lock_guard guard(credit->m_);
          auto it = std::find_if(credit->waiters_.begin(), credit->waiters_.end(),
                                 [&](const Waiter& w) { return w.id == id; });
          if (it == credit->waiters_.end()) return;
          cancelled = std::move(it->resume);
          credit->waiters_.erase(it);
        }
        cancelled(false);
      });
    }
    self->waiters_.push_back({id, max_unacked, resume});
  };
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(bool)>(initiate, asio::use_awaitable);
}

}  // namespace brackmoor::desktop
