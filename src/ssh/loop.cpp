#include "ssh/loop.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <libssh/server.h>  // ssh_send_keepalive

#include <algorithm>
#include <condition_variable>
#include <map>

#include "base/heap.hpp"
#include "ssh/channel.hpp"
#include "ssh/keepalive.hpp"

namespace brackmoor::ssh {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {


// After this much traffic, the first quiet second and again the fifth give freed memory back: the
// work that used it (a listing's entries, a transfer's buffers) has usually let go of it by the first,
// and a command that was still shaping its answer then has by the fifth.
constexpr std::uint64_t kTrafficWorthGivingBack = 1u << 20;
constexpr auto kFirstGiveBack = 1s;
constexpr auto kSecondGiveBack = 5s;

constexpr const char* kKeepaliveTimeout = "Timeout: no answer from the server to 3 keepalive requests";

// Every live loop, so that the application can stop them all when it shuts down: a reader or request
// still waiting holds its coroutine, which holds the connection, so such loops are never released
// by their owners and would otherwise outlive the executors they complete on.
class LiveLoops {
 public:
  void add(Loop* loop) {
    std::lock_guard lk(m_);
    loops_[loop] = false;
  }
  void finished(Loop* loop) {
    std::lock_guard lk(m_);
    if (auto it = loops_.find(loop); it != loops_.end()) it->second = true;
    cv_.notify_all();
  }
  void remove(Loop* loop) {
    std::lock_guard lk(m_);
    loops_.erase(loop);
    cv_.notify_all();
  }
  // Calls `stop` on every loop, then waits until each has finished or gone.
  template <class F>
  void stop_all(F stop) {
    std::unique_lock lk(m_);
    for (auto& [loop, done] : loops_) stop(*loop);
    cv_.wait(lk, [this] {
      return std::all_of(loops_.begin(), loops_.end(), [](const auto& entry) { return entry.second; });
    });
  }

 private:
  // `m_` guards `loops_`: each live loop and whether its thread has finished.
  std::mutex m_;
  std::condition_variable cv_;
  std::map<Loop*, bool> loops_;
};

LiveLoops& live_loops() {
  static LiveLoops loops;
  return loops;
}

}  // namespace

Loop::Loop(ssh_session session) : session_(session), socket_(OwnedSocket::taken_by(session)) {
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  ssh_set_counters(session_, &socket_counter_, nullptr);
  ssh_set_blocking(session_, 0);
  live_loops().add(this);
  thread_ = std::thread([this] {
    main();
    live_loops().finished(this);
  });
}

Loop::~Loop() {
  live_loops().remove(this);
  request_stop(/*complete_waiters=*/false);
  if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
  else thread_.join();
  ::close(wake_fd_);
}

void Loop::stop_all() {
  live_loops().stop_all([](Loop& loop) { loop.request_stop(/*complete_waiters=*/true); });
}

void Loop::request_stop(bool complete_waiters) {
  {
    std::lock_guard lk(m_);
    stop_ = true;
    complete_on_stop_ = complete_on_stop_ || complete_waiters;
  }
  wake();
}

void Loop::wake() {
  woken_.store(true);
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
}

// Requests and disconnect waiters wake the loop before the lock is released: from then on the loop
// may complete them, and their caller (on another thread) may drop the connection and this loop.
void Loop::submit(Request r) {
  std::string dead;
  {
    std::lock_guard lk(m_);
    if (!dead_) {
      incoming_.push_back(std::move(r));
      wake();
      return;
    }
    dead = dead_error_;
  }
  if (r.abort) r.abort(dead);
}

asio::awaitable<void> Loop::disconnect() {
  auto initiate = [this](auto handler) {
    std::function<void()> complete = result_poster(std::move(handler));
    {
      std::lock_guard lk(m_);
      if (!dead_) {
        disconnect_waiters_.push_back(complete);
        wake();
        return;
      }
    }
    complete();
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(initiate, asio::use_awaitable);
}

std::string Loop::session_error() const {
  const char* e = ssh_get_error(session_);
  return e && *e ? e : kDisconnected;
}

void Loop::add_channel(std::shared_ptr<ChannelState> channel) { channels_.push_back(std::move(channel)); }

std::size_t Loop::open_channels() const {
  return static_cast<std::size_t>(std::count_if(channels_.begin(), channels_.end(), [](const auto& st) { return st->is_open(); }));
}

void Loop::main() {
  event_ = ssh_event_new();
  ssh_event_add_session(event_, session_);
  ssh_event_add_fd(event_, wake_fd_, POLLIN, &Loop::on_wake, this);
  last_heard_ = std::chrono::steady_clock::now();
  last_in_ = socket_counter_.in_bytes;
  bool complete_waiters = false;
  for (;;) {
    {
      std::lock_guard lk(m_);
      complete_waiters = complete_on_stop_;
      if (stop_ || dead_) break;
    }
    // libssh polls the whole event context from inside its own calls (a channel read does), and can
    // swallow a wake-up meant for this loop; the flag remembers it, so queued work never waits for
    // the idle tick.
    bool woken = woken_.exchange(false);
    int rc = ssh_event_dopoll(event_, woken ? 0 : 1000);
    round();
    if (rc == SSH_ERROR || !ssh_is_connected(session_) || (ssh_get_status(session_) & (SSH_CLOSED | SSH_CLOSED_ERROR)))
      die(session_error());
  }
  // Stopped at application shutdown: every channel ends and its reader is completed, so no coroutine
  // stays suspended on a connection that is gone (its frame would outlive everything). Dropped by
  // its owner: nobody waits on this connection any more, and the executors of whoever did may be
  // gone already, so nothing is completed.
  if (!dead_) die(kDisconnected, /*notify=*/complete_waiters);
  ssh_event_remove_fd(event_, wake_fd_);
  ssh_event_remove_session(event_, session_);
  ssh_event_free(event_);
  if (!disconnected_) ssh_silent_disconnect(session_);
  ssh_free(session_);
  channels_.clear();
}

int Loop::on_wake(socket_t fd, int, void*) {
  std::uint64_t v;
  [[maybe_unused]] auto n = ::read(fd, &v, sizeof v);
  return 0;
}

void Loop::round() {
  auto socket_bytes = socket_counter_.in_bytes;
  std::vector<std::function<void()>> disconnect_waiters;
  {
    std::lock_guard lk(m_);
    while (!incoming_.empty()) {
      pending_.push_back(std::move(incoming_.front()));
      incoming_.pop_front();
    }
    disconnect_waiters.swap(disconnect_waiters_);
  }
  // Requests run in the order they came; a finished one leaves, the others stay for the next round.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < pending_.size(); ++i) {
    if (pending_[i].step()) continue;
    if (kept != i) pending_[kept] = std::move(pending_[i]);
    ++kept;
  }
  pending_.resize(kept);
  std::erase_if(channels_, [](const auto& st) { return !st->channel(); });
  for (auto& st : channels_) st->read_available();
  keepalive();
  give_back_after_traffic();
  // Every libssh call above handles the packets that have reached the socket meanwhile: they may
  // answer a request stepped before them, or carry data for a channel read before them. libssh
  // then holds it while the socket stays quiet, and the next wait would sleep through it until the
  // idle tick; so a round that took bytes off the socket is followed by another one at once.
  if (socket_counter_.in_bytes != socket_bytes) woken_ = true;
  if (!disconnect_waiters.empty()) {
    if (!dead_) socket_.disconnect(session_);  // frees every channel
    disconnected_ = true;
    die(kDisconnected);
    for (auto& w : disconnect_waiters) w();
  }
}

void Loop::keepalive() {
  auto now = std::chrono::steady_clock::now();
  if (socket_counter_.in_bytes != last_in_) {
    last_in_ = socket_counter_.in_bytes;
    last_heard_ = now;
    silent_intervals_ = 0;
    return;
  }
  if (now - last_heard_ < keepalive_interval() * (silent_intervals_ + 1)) return;
  if (++silent_intervals_ >= kSilentIntervalsToGiveUp) {
    die(kKeepaliveTimeout);
    return;
  }
  // libssh does not send a new keepalive while it still holds the answer to the last one; the
  // second call sends it then.
  auto sent = socket_counter_.out_bytes;
  ssh_send_keepalive(session_);
  if (socket_counter_.out_bytes == sent) ssh_send_keepalive(session_);
}

void Loop::give_back_after_traffic() {
  auto now = std::chrono::steady_clock::now();
  std::uint64_t moved = socket_counter_.in_bytes + socket_counter_.out_bytes;
  if (moved != moved_) {
    traffic_ += moved - moved_;
    moved_ = moved;
    quiet_since_ = now;
    given_back_ = 0;
    return;
  }
  if (traffic_ < kTrafficWorthGivingBack) return;
  auto quiet = now - quiet_since_;
  if (given_back_ == 0 && quiet >= kFirstGiveBack) {
    give_back_free_memory();
    given_back_ = 1;
  } else if (given_back_ == 1 && quiet >= kSecondGiveBack) {
    give_back_free_memory();
    traffic_ = 0;
  }
}

// The connection is gone: fail what waits, end every channel, refuse what comes.
void Loop::die(const std::string& error, bool notify) {
  std::deque<Request> incoming;
  std::vector<std::function<void()>> disconnect_waiters;
  {
    std::lock_guard lk(m_);
    if (dead_) return;
    dead_ = true;
    dead_error_ = error;
    incoming.swap(incoming_);
    if (!disconnected_) disconnect_waiters.swap(disconnect_waiters_);
  }
  auto pending = std::move(pending_);
  pending_.clear();
  for (auto& r : pending)
    if (r.abort && notify) r.abort(error);
  for (auto& r : incoming)
    if (r.abort && notify) r.abort(error);
  if (!notify) {
    // Their coroutines may belong to executors that are gone: never run, never destroyed here.
    for (auto& r : pending) orphans_.push_back(std::move(r.abort));
    for (auto& r : incoming) orphans_.push_back(std::move(r.abort));
  }
  for (auto& st : channels_) {
    auto reader = st->lose(error);
    if (reader && notify) reader();
    else if (reader) orphans_.push_back(std::move(reader));
  }
  if (notify)
    for (auto& w : disconnect_waiters) w();
}

}  // namespace brackmoor::ssh
