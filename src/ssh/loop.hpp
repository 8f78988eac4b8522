// The connection loop: one thread per SSH connection that owns its libssh session and every channel
// on it. Nothing else calls libssh on that session. Other threads hand it requests (`submit`, `run`),
// which it steps after every poll round until they are done; it reads every registered channel within
// the room its reader leaves, sends keepalives, gives freed memory back once its traffic has stopped,
// and ends everything when the connection goes.
// Used by the `Connection` facade (connection.cpp) and the channels (channel.cpp) only.
#pragma once

#include <any>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <libssh/libssh.h>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/outcome.hpp"
#include "base/post_result.hpp"
#include "ssh/owned_socket.hpp"

namespace brackmoor::ssh {

class ChannelState;

inline constexpr const char* kDisconnected = "Socket error: disconnected";

// A unit of work for the loop thread. `step` is called after every poll round until it returns true
// (it has completed its caller itself); `abort` completes the caller when the connection is gone.
struct Request {
  std::function<bool()> step;
  std::function<void(const std::string&)> abort;
};

class Loop {
 public:
  // Takes over an authenticated session and starts the loop thread.
  explicit Loop(ssh_session session);
  // Ends the loop without completing what still waits on it (its owner is gone).
  ~Loop();
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  // Any thread. A request handed to a connection that is gone is aborted at once.
  void submit(Request request);

  // Any thread: runs `step` on the loop until it yields a result, and resumes the awaiting coroutine
  // on its own executor with it. Not a coroutine, and `step` is taken by reference: GCC 12 mishandles
  // the lifetime of temporaries and parameter copies inside co_await expressions, so callers pass a
  // named step.
  template <class T>
  boost::asio::awaitable<outcome<T>> run(std::function<std::optional<outcome<T>>()>& step_ref) {
    auto initiate = [this, step = std::move(step_ref)](auto handler) mutable {
      auto complete = result_poster(std::move(handler));
      submit(Request{[step = std::move(step), complete]() mutable {
                       auto r = step();
                       if (!r) return false;
                       complete(std::move(*r));
                       return true;
                     },
                     [complete](const std::string& e) mutable { complete(outcome<T>(fail(e))); }});
    };
    return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(outcome<T>)>(
        std::move(initiate), boost::asio::use_awaitable);
  }

  // Completes once the disconnect message has been handed to the socket (or the connection was
  // already gone).
  boost::asio::awaitable<void> disconnect();

  // Any thread: makes the loop run a round now.
  void wake();

  // At application shutdown: ends every loop at once and waits until their threads are done. What
  // still waits on one (a channel's reader, a request) is completed with kDisconnected: posted to
  // its executor, which must still exist (it may be stopped; then the completion runs or is
  // destroyed with that executor's other work). Nothing is left holding a coroutine.
  static void stop_all();

  // Loop thread only, from inside a request's step.
  ssh_session session() const { return session_; }
  // Bytes libssh has taken off the socket so far. Loop thread only.
  std::uint64_t socket_bytes_in() const { return socket_counter_.in_bytes; }
  std::string session_error() const;
  // From now on the loop reads this channel every round, until its libssh channel is freed.
  void add_channel(std::shared_ptr<ChannelState> channel);
  // How many of the registered channels are still open.
  std::size_t open_channels() const;

 private:
  // `complete_waiters`: as stop_all(); otherwise (the owner dropped the loop) nothing is completed.
  void request_stop(bool complete_waiters);
  void main();
  static int on_wake(socket_t fd, int revents, void* userdata);
  void round();
  void keepalive();
  void give_back_after_traffic();
  void die(const std::string& error, bool notify = true);

  // Set once at construction.
  ssh_session session_;
  OwnedSocket socket_;
  int wake_fd_ = -1;
  std::thread thread_;

  std::atomic<bool> woken_{false};  // set by wake(), taken by the loop before it waits

  // Loop thread only.
  ssh_event event_ = nullptr;
  ssh_counter_struct socket_counter_{};
  std::uint64_t last_in_ = 0;
  std::chrono::steady_clock::time_point last_heard_;
  int silent_intervals_ = 0;
  std::uint64_t moved_ = 0;    // socket bytes in and out, as last seen
  std::uint64_t traffic_ = 0;  // since memory was last given back
  std::chrono::steady_clock::time_point quiet_since_;
  int given_back_ = 0;         // times since the traffic stopped
  bool disconnected_ = false;
  std::vector<Request> pending_;
  std::vector<std::shared_ptr<ChannelState>> channels_;
  std::vector<std::any> orphans_;  // see die()

  // `m_` guards what callers on other threads hand to the loop and what they read of its end: the
  // members below it. It is never held while libssh runs or while a caller is completed.
  std::mutex m_;
  std::deque<Request> incoming_;
  std::vector<std::function<void()>> disconnect_waiters_;
  bool stop_ = false;
  bool complete_on_stop_ = false;
  bool dead_ = false;
  std::string dead_error_;
};

}  // namespace brackmoor::ssh
