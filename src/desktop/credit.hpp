// Acknowledgement credit of one page channel: how many of the bytes sent to the page it has not yet
// acknowledged, how fast it has been acknowledging them, and the producers waiting for that count
// to fall. Senders count on any thread, the page's acknowledgements arrive on the UI thread, and
// waiters resume on their own executor.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace brackmoor::desktop {

class ByteCredit : public std::enable_shared_from_this<ByteCredit> {
 public:
  // Counted before the bytes are queued, so an acknowledgement can never arrive first.
  void sent(std::size_t n);
  // More than was sent is taken as everything: a confused page cannot push the count below zero.
  void ack(std::uint64_t n);
  // The page is gone: every waiter, present and future, completes with false.
  void close();
  std::uint64_t unacked() const;
  // Bytes per second acknowledged while some were unacknowledged (the time the page had work), over
  // the last few tenths of a second it had work; 0 until a first tenth was seen. A terminal pane
  // acknowledges what it has parsed, so this is how fast it draws; learnt from the acknowledgements
  // as they come rather than measured once, because it moves by ten times with what is drawn (a
  // `yes` scrolls every two bytes, a `base64` every 77) and with the machine's load.
  std::uint64_t drain_rate() const;

  // True once unacked() <= max_unacked; false once closed or when the wait is cancelled.
  boost::asio::awaitable<bool> wait_below(std::size_t max_unacked);

 private:
  struct Waiter {
    std::uint64_t id;
    std::size_t max_unacked;
    std::function<void(bool)> resume;  // posts the completion to the waiter's executor; called once
  };

  mutable std::mutex m_;
  // `m_` guards everything below.
  std::uint64_t unacked_ = 0;
  // The rate: bytes acknowledged and the time with bytes unacknowledged since the last sample, and
  // since when bytes have been unacknowledged (or the last acknowledgement).
  std::chrono::steady_clock::time_point busy_since_;
  std::chrono::steady_clock::duration sample_busy_{};
  std::uint64_t sample_bytes_ = 0;
  std::uint64_t rate_ = 0;
  bool closed_ = false;
  std::uint64_t next_waiter_ = 1;
  std::vector<Waiter> waiters_;
};

}  // namespace brackmoor::desktop
