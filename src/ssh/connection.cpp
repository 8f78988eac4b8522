#include "ssh/connection.hpp"

#include "ssh/owned_socket.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>  // ssh_send_keepalive

#include <algorithm>
#include <any>
#include <atomic>
#include <condition_variable>
#include <set>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <thread>

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>

#include <fmt/format.h>
#include <boost/asio/use_awaitable.hpp>

namespace brackmoor::ssh {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

// How much a channel may hold that its reader has not taken yet.
constexpr std::size_t kBulkInbound = 16u << 20;        // also the read count that lets libssh grow the window
constexpr std::size_t kInteractiveInbound = 256u << 10;
constexpr std::size_t kInteractiveRead = 32u << 10;

constexpr auto kKeepaliveInterval = 30s;
constexpr int kSilentIntervalsToGiveUp = 4;

constexpr const char* kDisconnected = "Socket error: disconnected";
constexpr const char* kKeepaliveTimeout = "Timeout: no answer from the server to 3 keepalive requests";

}  // namespace

// One channel as both sides see it. `ch`, `serving` and `next_ticket` belong to the loop thread; the
// rest is guarded by the loop's mutex.
struct ChannelState {
  explicit ChannelState(bool interactive_)
      : interactive(interactive_), capacity(interactive_ ? kInteractiveInbound : kBulkInbound) {}

  const bool interactive;
  const std::size_t capacity;

  Connection::Loop* loop = nullptr;
  ssh_channel ch = nullptr;
  ssh_channel_callbacks_struct callbacks{};
  std::uint64_t next_ticket = 0;  // writes and EOF run one at a time, in the order they were asked
  std::uint64_t serving = 0;

  std::deque<ChannelEvent> inbound;
  std::size_t buffered = 0;
  bool stalled = false;  // the loop stopped reading because `inbound` is full
  bool eof = false;
  bool eof_delivered = false;
  bool closed = false;
  std::optional<std::uint32_t> exit_status;
  std::optional<std::string> lost;
  std::function<void()> reader;  // wakes the one reader waiting in next()
};

namespace {

// Every live loop, so that the application can stop them all when it shuts down: a reader or request
// still waiting holds its coroutine, which holds the connection, so such loops are never released
// by their owners and would otherwise outlive the executors they complete on.
std::mutex g_loops_mutex;
std::condition_variable g_loops_cv;
// g_loops_mutex guards g_loops and every Loop's finished_.
std::set<Connection::Loop*> g_loops;

}  // namespace

// A unit of work for the loop thread. `step` is called after every poll round until it returns true
// (it has completed its caller itself); `abort` completes the caller when the connection is gone.
struct Request {
  std::function<bool()> step;
  std::function<void(const std::string&)> abort;
};

class Connection::Loop {
 public:
  explicit Loop(ssh_session session) : session_(session), socket_(OwnedSocket::of(ssh_get_fd(session))) {
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ssh_set_counters(session_, &socket_counter_, nullptr);
    ssh_set_blocking(session_, 0);
    {
      std::lock_guard lk(g_loops_mutex);
      g_loops.insert(this);
    }
    thread_ = std::thread([this] {
      main();
      std::lock_guard lk(g_loops_mutex);
      finished_ = true;
      g_loops_cv.notify_all();
    });
  }

  void request_stop() {
    {
      std::lock_guard lk(m_);
      stop_ = true;
    }
    wake();
  }

  bool finished_ = false;

  ~Loop() {
    {
      std::lock_guard lk(g_loops_mutex);
      g_loops.erase(this);
      g_loops_cv.notify_all();
    }
    request_stop();
    if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
    else thread_.join();
    ::close(wake_fd_);
  }

  void wake() {
    woken_.store(true);
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
  }

  void submit(Request r) {
    std::string dead;
    {
      std::lock_guard lk(m_);
      if (dead_) dead = dead_error_;
      else incoming_.push_back(std::move(r));
    }
    if (!dead.empty()) {
      if (r.abort) r.abort(dead);
      return;
    }
    wake();
  }

  // Runs `step` on the loop until it yields a result; completes the awaiting coroutine on its executor.
  // Not a coroutine, and `step` is taken by reference: GCC 12 mishandles the lifetime of temporaries
  // and parameter copies inside co_await expressions, so callers pass a named step.
  template <class T>
  asio::awaitable<outcome<T>> run(std::function<std::optional<outcome<T>>()>& step_ref) {
    auto initiate = [this, step = std::move(step_ref)](auto handler) mutable {
      auto h = std::make_shared<decltype(handler)>(std::move(handler));
      auto complete = [h](outcome<T> r) {
        auto ex = asio::get_associated_executor(*h);
        asio::post(ex, [h, r = std::move(r)]() mutable { std::move(*h)(std::move(r)); });
      };
      submit(Request{[step = std::move(step), complete]() mutable {
                       auto r = step();
                       if (!r) return false;
                       complete(std::move(*r));
                       return true;
                     },
                     [complete](const std::string& e) { complete(fail(e)); }});
    };
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(outcome<T>)>(std::move(initiate),
                                                                                 asio::use_awaitable);
  }

  asio::awaitable<void> disconnect() {
    auto initiate = [this](auto handler) {
      auto h = std::make_shared<decltype(handler)>(std::move(handler));
      auto complete = [h] {
        auto ex = asio::get_associated_executor(*h);
        asio::post(ex, [h]() mutable { std::move(*h)(); });
      };
      bool now = false;
      {
        std::lock_guard lk(m_);
        if (dead_) now = true;
        else disconnect_waiters_.push_back(complete);
      }
      if (now) return complete();
      wake();
    };
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(initiate, asio::use_awaitable);
  }

  ssh_session session() const { return session_; }
  std::string session_error() const {
    const char* e = ssh_get_error(session_);
    return e && *e ? e : kDisconnected;
  }

  // Takes the next message of a channel, or registers `wake` to be called when there may be one
  // (an empty `wake` only looks). `ev` is written before the reader can be woken.
  bool take(ChannelState& st, std::optional<ChannelEvent>& ev, std::function<void()> wake_reader) {
    bool resume_reading = false;
    {
      std::lock_guard lk(m_);
      if (!st.inbound.empty()) {
        ev = std::move(st.inbound.front());
        st.inbound.pop_front();
        st.buffered -= ev->bytes.size();
        resume_reading = std::exchange(st.stalled, false);
      } else if (st.eof && !st.eof_delivered) {
        st.eof_delivered = true;
        ev = ChannelEvent{ChannelEvent::Kind::eof, {}};
      } else if (st.closed) {
        ev = ChannelEvent{ChannelEvent::Kind::closed, {}};
      } else if (wake_reader) {
        st.reader = std::move(wake_reader);
      }
    }
    if (resume_reading) wake();
    return ev.has_value();
  }

  std::mutex m_;  // guards everything below that the loop shares with callers, and ChannelState's shared fields

 private:
  void main() {
    event_ = ssh_event_new();
    ssh_event_add_session(event_, session_);
    ssh_event_add_fd(event_, wake_fd_, POLLIN, &Loop::on_wake, this);
    last_heard_ = std::chrono::steady_clock::now();
    last_in_ = socket_counter_.in_bytes;
    for (;;) {
      {
        std::lock_guard lk(m_);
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
    // Dropped by its owner: nobody waits on this connection any more, and the executors of whoever
    // did may be gone already (at shutdown), so nothing is completed.
    if (!dead_) die(kDisconnected, /*notify=*/false);
    ssh_event_remove_fd(event_, wake_fd_);
    ssh_event_remove_session(event_, session_);
    ssh_event_free(event_);
    if (!disconnected_) ssh_silent_disconnect(session_);
    ssh_free(session_);
    socket_.close_if_still_open();
    channels_.clear();
  }

  static int on_wake(socket_t fd, int, void*) {
    std::uint64_t v;
    [[maybe_unused]] auto n = ::read(fd, &v, sizeof v);
    return 0;
  }

  void round() {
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
    for (std::size_t i = 0; i < channels_.size();) {
      if (!channels_[i]->ch) {
        channels_.erase(channels_.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      read_channel(*channels_[i]);
      ++i;
    }
    keepalive();
    // Every libssh call above handles the packets that have reached the socket meanwhile: they may
    // answer a request stepped before them, or carry data for a channel read before them. libssh
    // then holds it while the socket stays quiet, and the next wait would sleep through it until the
    // idle tick; so a round that took bytes off the socket is followed by another one at once.
    if (socket_counter_.in_bytes != socket_bytes) woken_ = true;
    if (!disconnect_waiters.empty()) {
      if (!dead_) ssh_disconnect(session_);  // frees every channel
      disconnected_ = true;
      die(kDisconnected);
      for (auto& w : disconnect_waiters) w();
    }
  }

  void read_channel(ChannelState& st) {
    std::size_t room;
    {
      std::lock_guard lk(m_);
      if (st.closed) return;
      room = st.capacity - st.buffered;
    }
    std::vector<ChannelEvent> got;
    bool failed = false;
    for (int is_stderr : {0, 1}) {
      while (room > 0 && !failed) {
        std::size_t count = st.interactive ? std::min(room, kInteractiveRead) : room;
        if (scratch_.size() < count) scratch_.resize(st.interactive ? kInteractiveRead : kBulkInbound);
        int n = ssh_channel_read_timeout(st.ch, scratch_.data(), static_cast<std::uint32_t>(count), is_stderr, 0);
        if (n == SSH_ERROR) failed = true;
        if (n <= 0) break;
        auto len = static_cast<std::size_t>(n);
        got.push_back({is_stderr ? ChannelEvent::Kind::extended_data : ChannelEvent::Kind::data,
                       std::vector<std::uint8_t>(scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(len))});
        room -= len;
      }
    }
    bool eof = ssh_channel_is_eof(st.ch) != 0;
    bool closed = failed || (room > 0 && ssh_channel_is_closed(st.ch));
    // libssh reports every channel closed once the session is gone: that one was lost, not closed.
    std::optional<std::string> lost;
    if (closed && (failed || !ssh_is_connected(session_))) lost = session_error();
    std::function<void()> reader;
    {
      std::lock_guard lk(m_);
      if (lost && !st.closed) st.lost = std::move(lost);
      bool changed = !got.empty() || (eof && !st.eof) || (closed && !st.closed);
      for (auto& e : got) {
        st.buffered += e.bytes.size();
        st.inbound.push_back(std::move(e));
      }
      st.eof = st.eof || eof;
      st.closed = st.closed || closed;
      st.stalled = room == 0;
      if (changed) reader = std::exchange(st.reader, nullptr);
    }
    if (reader) reader();
  }

  void keepalive() {
    auto now = std::chrono::steady_clock::now();
    if (socket_counter_.in_bytes != last_in_) {
      last_in_ = socket_counter_.in_bytes;
      last_heard_ = now;
      silent_intervals_ = 0;
      return;
    }
    if (now - last_heard_ < kKeepaliveInterval * (silent_intervals_ + 1)) return;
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

  // The connection is gone: fail what waits, end every channel, refuse what comes.
  void die(const std::string& error, bool notify = true) {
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
      st->ch = nullptr;  // freed with the session
      std::function<void()> reader;
      {
        std::lock_guard lk(m_);
        if (!st->closed) st->lost = error;
        st->closed = true;
        reader = std::move(st->reader);
        st->reader = nullptr;
      }
      if (reader && notify) reader();
      else if (reader) orphans_.push_back(std::move(reader));
    }
    if (notify)
      for (auto& w : disconnect_waiters) w();
  }

 public:
  // Loop thread only.
  std::vector<std::shared_ptr<ChannelState>> channels_;

 private:
  ssh_session session_;
  OwnedSocket socket_;
  ssh_event event_ = nullptr;
  int wake_fd_ = -1;
  std::atomic<bool> woken_{false};  // set by wake(), taken by the loop before it waits
  std::thread thread_;
  ssh_counter_struct socket_counter_{};
  std::uint64_t last_in_ = 0;
  std::chrono::steady_clock::time_point last_heard_;
  int silent_intervals_ = 0;
  bool disconnected_ = false;
  std::vector<std::uint8_t> scratch_;
  std::vector<std::any> orphans_;  // see die()
  std::vector<Request> pending_;  // loop thread only

  // Guarded by m_.
  std::deque<Request> incoming_;
  std::vector<std::function<void()>> disconnect_waiters_;
  bool stop_ = false;
  bool dead_ = false;
  std::string dead_error_;
};

// ---------------------------------------------------------------------------------------------------

namespace {

enum class OpenKind { exec, subsystem, shell };

struct OpenArgs {
  OpenKind kind;
  std::string text;  // command line or subsystem name
  std::uint32_t cols = 0, rows = 0;
};

}  // namespace

// The peer is read before the loop takes the session over; from then on only the loop calls libssh.
static std::string peer_of(ssh_session session) {
  char* host = nullptr;
  unsigned int port = 0;
  std::string text = ssh_options_get(session, SSH_OPTIONS_HOST, &host) == SSH_OK && host ? host : "";
  ssh_string_free_char(host);
  if (ssh_options_get_port(session, &port) != SSH_OK) port = 22;
  return fmt::format("{}:{}", text, port);
}

Connection::Connection(ssh_session_struct* session) : peer_(peer_of(session)), loop_(std::make_unique<Loop>(session)) {}

Connection::~Connection() = default;

std::shared_ptr<Connection> Connection::adopt(ssh_session_struct* session) {
  return std::shared_ptr<Connection>(new Connection(session));
}

static asio::awaitable<outcome<std::shared_ptr<SshChannel>>> open_channel(std::shared_ptr<Connection> self,
                                                                         Connection::Loop& loop, OpenArgs args);

asio::awaitable<outcome<std::shared_ptr<SshChannel>>> Connection::open_exec(const std::string& command) {
  return open_channel(shared_from_this(), *loop_, OpenArgs{OpenKind::exec, command});
}

asio::awaitable<outcome<std::shared_ptr<SshChannel>>> Connection::open_subsystem(const std::string& name) {
  return open_channel(shared_from_this(), *loop_, OpenArgs{OpenKind::subsystem, name});
}

asio::awaitable<outcome<std::shared_ptr<SshChannel>>> Connection::open_shell(std::uint32_t cols, std::uint32_t rows) {
  return open_channel(shared_from_this(), *loop_, OpenArgs{OpenKind::shell, {}, cols, rows});
}

asio::awaitable<void> Connection::disconnect() { return loop_->disconnect(); }

void Connection::shutdown_all() {
  std::unique_lock lk(g_loops_mutex);
  for (auto* loop : g_loops) loop->request_stop();
  g_loops_cv.wait(lk, [] {
    return std::all_of(g_loops.begin(), g_loops.end(), [](Connection::Loop* l) { return l->finished_; });
  });
}

namespace {

// libssh calls this on the loop thread when the server reports an exit status; the last one counts.
void record_exit_status(ssh_session, ssh_channel, int status, void* userdata) {
  auto* st = static_cast<ChannelState*>(userdata);
  std::lock_guard lk(st->loop->m_);
  st->exit_status = static_cast<std::uint32_t>(status);
}

}  // namespace

static asio::awaitable<outcome<std::shared_ptr<SshChannel>>> open_channel(std::shared_ptr<Connection> self,
                                                                         Connection::Loop& loop, OpenArgs args) {
  auto st = std::make_shared<ChannelState>(args.kind == OpenKind::shell);
  st->loop = &loop;
  int stage = 0;
  std::function<std::optional<outcome<std::shared_ptr<ChannelState>>>()> step =
      [&loop, st, args, stage]() mutable -> std::optional<outcome<std::shared_ptr<ChannelState>>> {
    ssh_session s = loop.session();
    auto failed = [&]() -> outcome<std::shared_ptr<ChannelState>> {
      std::string e = loop.session_error();
      if (st->ch) {
        ssh_remove_channel_callbacks(st->ch, &st->callbacks);
        ssh_channel_free(st->ch);
      }
      st->ch = nullptr;
      return fail(e);
    };
    if (stage == 0) {
      st->ch = ssh_channel_new(s);
      if (!st->ch) return failed();
      st->callbacks.userdata = st.get();
      st->callbacks.channel_exit_status_function = record_exit_status;
      ssh_callbacks_init(&st->callbacks);
      ssh_set_channel_callbacks(st->ch, &st->callbacks);
      stage = 1;
    }
    int rc = SSH_OK;
    if (stage == 1) {
      rc = ssh_channel_open_session(st->ch);
      if (rc == SSH_AGAIN) return std::nullopt;
      if (rc != SSH_OK) return failed();
      stage = 2;
    }
    // The request calls below ask for the server's reply, so a refusal fails the open instead of
    // leaving a command that never ends or a dead terminal.
    if (stage == 2) {
      switch (args.kind) {
        case OpenKind::exec: rc = ssh_channel_request_exec(st->ch, args.text.c_str()); break;
        case OpenKind::subsystem: rc = ssh_channel_request_subsystem(st->ch, args.text.c_str()); break;
        case OpenKind::shell:
          rc = ssh_channel_request_pty_size(st->ch, "xterm-256color", static_cast<int>(args.cols),
                                            static_cast<int>(args.rows));
          break;
      }
      if (rc == SSH_AGAIN) return std::nullopt;
      if (rc != SSH_OK) return failed();
      stage = args.kind == OpenKind::shell ? 3 : 4;
    }
    if (stage == 3) {
      rc = ssh_channel_request_shell(st->ch);
      if (rc == SSH_AGAIN) return std::nullopt;
      if (rc != SSH_OK) return failed();
      stage = 4;
    }
    loop.channels_.push_back(st);
    return st;
  };
  auto opened = co_await loop.run<std::shared_ptr<ChannelState>>(step);
  if (!opened) co_return std::move(opened).take_failure();
  co_return std::make_shared<SshChannel>(std::move(self), *opened);
}

// ---------------------------------------------------------------------------------------------------

SshChannel::SshChannel(std::shared_ptr<Connection> connection, std::shared_ptr<ChannelState> state)
    : connection_(std::move(connection)), state_(std::move(state)) {}

SshChannel::~SshChannel() {
  connection_->loop_->submit(Request{[st = state_] {
                                       // libssh keeps a freed channel until the server confirms the
                                       // close, and may still report on it: detach from our state first.
                                       if (st->ch) {
                                         ssh_remove_channel_callbacks(st->ch, &st->callbacks);
                                         ssh_channel_free(st->ch);  // closes it when still open
                                       }
                                       st->ch = nullptr;
                                       return true;
                                     },
                                     {}});
}

asio::awaitable<outcome<ChannelEvent>> SshChannel::next() {
  for (;;) {
    std::optional<ChannelEvent> ev;
    // What has already arrived is taken at once: a shell's output pump then goes on without a trip
    // through its executor for every chunk.
    if (connection_->loop_->take(*state_, ev, nullptr)) co_return std::move(*ev);
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [this, &ev](auto handler) {
          auto h = std::make_shared<decltype(handler)>(std::move(handler));
          auto wake = [h] {
            auto ex = asio::get_associated_executor(*h);
            asio::post(ex, [h]() mutable { std::move(*h)(); });
          };
          if (connection_->loop_->take(*state_, ev, wake)) wake();
        },
        asio::use_awaitable);
    if (ev) co_return std::move(*ev);
  }
}

std::optional<std::uint32_t> SshChannel::exit_status() const {
  std::lock_guard lk(connection_->loop_->m_);
  return state_->exit_status;
}

std::optional<std::string> SshChannel::lost_error() const {
  std::lock_guard lk(connection_->loop_->m_);
  return state_->lost;
}

asio::awaitable<outcome<std::size_t>> SshChannel::read_some(std::span<std::uint8_t> into) {
  for (;;) {
    if (partial_offset_ < partial_.size()) {
      std::size_t n = std::min(into.size(), partial_.size() - partial_offset_);
      std::memcpy(into.data(), partial_.data() + partial_offset_, n);
      partial_offset_ += n;
      co_return n;
    }
    BM_CO_TRY(auto ev, co_await next());
    switch (ev.kind) {
      case ChannelEvent::Kind::data:
        partial_ = std::move(ev.bytes);
        partial_offset_ = 0;
        break;
      case ChannelEvent::Kind::extended_data:
        stderr_.insert(stderr_.end(), ev.bytes.begin(), ev.bytes.end());
        break;
      case ChannelEvent::Kind::eof:
        co_return std::size_t{0};
      case ChannelEvent::Kind::closed:
        if (auto lost = lost_error()) co_return fail(*lost);
        co_return std::size_t{0};
    }
  }
}

std::vector<std::uint8_t> SshChannel::take_stderr() { return std::exchange(stderr_, {}); }

asio::awaitable<outcome<void>> SshChannel::write_all(std::span<const std::uint8_t> bytes) {
  auto& loop = *connection_->loop_;
  std::optional<std::uint64_t> ticket;
  std::size_t offset = 0;
  std::function<std::optional<outcome<void>>()> step = [&loop, st = state_, bytes, ticket,
                                                        offset]() mutable -> std::optional<outcome<void>> {
    if (!ticket) ticket = st->next_ticket++;
    if (st->serving != *ticket) return std::nullopt;
    auto finish = [&](outcome<void> r) {
      ++st->serving;
      return std::optional<outcome<void>>(std::move(r));
    };
    if (!st->ch) return finish(fail(kDisconnected));
    while (offset < bytes.size()) {
      if (ssh_channel_is_closed(st->ch)) return finish(fail("Remote channel is closed"));
      std::uint32_t window = ssh_channel_window_size(st->ch);
      if (window == 0) return std::nullopt;  // the server's window adjust wakes the loop
      auto chunk = static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size() - offset, window));
      int n = ssh_channel_write(st->ch, bytes.data() + offset, chunk);
      if (n == SSH_ERROR) return finish(fail(loop.session_error()));
      if (n <= 0) return std::nullopt;
      offset += static_cast<std::size_t>(n);
    }
    return finish({});
  };
  co_return co_await loop.run<void>(step);
}

asio::awaitable<outcome<void>> SshChannel::close_write() {
  auto& loop = *connection_->loop_;
  std::optional<std::uint64_t> ticket;
  std::function<std::optional<outcome<void>>()> step = [&loop, st = state_, ticket]() mutable -> std::optional<outcome<void>> {
    if (!ticket) ticket = st->next_ticket++;
    if (st->serving != *ticket) return std::nullopt;
    ++st->serving;
    if (!st->ch) return outcome<void>(fail(kDisconnected));
    if (ssh_channel_send_eof(st->ch) == SSH_ERROR) return outcome<void>(fail(loop.session_error()));
    return outcome<void>();
  };
  co_return co_await loop.run<void>(step);
}

namespace {

// Loop thread: closes the channel and tells its reader.
void close_on_loop(Connection::Loop& loop, ChannelState& st) {
  if (st.ch && !ssh_channel_is_closed(st.ch)) ssh_channel_close(st.ch);
  std::function<void()> reader;
  {
    std::lock_guard lk(loop.m_);
    st.closed = true;
    reader = std::move(st.reader);
    st.reader = nullptr;
  }
  if (reader) reader();
}

}  // namespace

void SshChannel::close() {
  auto& loop = *connection_->loop_;
  loop.submit(Request{[&loop, st = state_] {
                        close_on_loop(loop, *st);
                        return true;
                      },
                      {}});
}

asio::awaitable<outcome<void>> SshChannel::send_close() {
  auto& loop = *connection_->loop_;
  std::function<std::optional<outcome<void>>()> step = [&loop, st = state_]() -> std::optional<outcome<void>> {
    close_on_loop(loop, *st);
    return outcome<void>();
  };
  co_return co_await loop.run<void>(step);
}

asio::awaitable<outcome<void>> SshChannel::change_window(std::uint32_t cols, std::uint32_t rows) {
  auto& loop = *connection_->loop_;
  std::function<std::optional<outcome<void>>()> step = [&loop, st = state_, cols, rows]() -> std::optional<outcome<void>> {
    if (!st->ch) return outcome<void>(fail(kDisconnected));
    if (ssh_channel_change_pty_size(st->ch, static_cast<int>(cols), static_cast<int>(rows)) == SSH_ERROR)
      return outcome<void>(fail(loop.session_error()));
    return outcome<void>();
  };
  co_return co_await loop.run<void>(step);
}

}  // namespace brackmoor::ssh
