#include "ssh/connection.hpp"

#include <libssh/libssh.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <string_view>

#include <fmt/format.h>

#include "ssh/loop.hpp"

namespace brackmoor::ssh {

namespace asio = boost::asio;

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A server limits the session channels of one connection (sshd: MaxSessions, 10 by default) and
// refuses an open beyond it. The limit is learned from the first refusal that comes while other
// channels are open; from then on an open waits at this gate, in the order the opens came, until the
// open channels and the opens under way leave room. A refusal below the limit (the server has not
// yet freed a channel that just closed) is tried again after a short pause.
// Loop thread only: the opening steps are its one user.
struct SessionSlots {
  std::optional<std::size_t> limit;
  std::size_t in_flight = 0;  // opens through the gate, neither registered nor failed yet
  std::size_t accepted = 0;   // those of them the server has accepted
  std::uint64_t next_id = 0;
  std::deque<std::uint64_t> waiting;  // opens not through the gate yet, first in line first
  // The shortest time from an open's request to the server's answer so far: the connection's round
  // trip, as near as the loop sees it (a busy loop only makes an open look longer).
  std::optional<Clock::duration> round_trip;
  // Channels of ours that stay open as long as the session does (its SFTP channel, terminals). An
  // open never waits for room that only these hold: it would wait for ever.
  std::vector<std::weak_ptr<ChannelState>> long_lived;

  std::size_t long_lived_open() {
    std::erase_if(long_lived, [](const auto& w) {
      auto st = w.lock();
      return !st || !st->is_open();
    });
    return long_lived.size();
  }
  bool held_by_long_lived() { return limit && long_lived_open() >= *limit; }
  std::string no_room() const {
    return fmt::format(
        "no free session channel: the server allows {} per connection, and this session's SFTP channel and "
        "terminals hold {}",
        *limit, *limit == 1 ? "it" : "them all");
  }
};

namespace {

constexpr auto kRetryPause = 100ms;
// Refusals of one open while the server holds channels of ours, before its text is the answer.
constexpr int kRefusalsBeforeGivingUp = 30;

// The server answered the open with a refusal (libssh's words for SSH_MSG_CHANNEL_OPEN_FAILURE),
// and the connection is still up.
bool refused_by_server(ssh_session session) {
  const char* e = ssh_get_error(session);
  return ssh_is_connected(session) && e && std::string_view(e).starts_with("Channel opening failure");
}

enum class OpenKind { exec, subsystem, shell };

struct OpenArgs {
  OpenKind kind;
  std::string text;  // command line or subsystem name
  std::uint32_t cols = 0, rows = 0;
  // False for an open that is one of several optional ones (an extra channel of a striped upload):
  // it fails at once where others would wait for room, since the room it waits for may be held by
  // the very upload that asked.
  bool wait_for_room = true;

  // The session's own SFTP channel and terminals: open until the session or the user ends them.
  bool long_lived() const { return kind == OpenKind::shell || (kind == OpenKind::subsystem && wait_for_room); }
};

// Opens a channel and makes its request, one non-blocking libssh call per loop round, each called
// again with the same arguments until it is done. Every open first passes the connection's gate.
asio::awaitable<outcome<std::shared_ptr<SshChannel>>> open_channel(std::shared_ptr<Connection> self, Loop& loop,
                                                                  SessionSlots& slots, OpenArgs args) {
  auto reads = args.kind == OpenKind::shell       ? interactive_reads()
               : args.kind == OpenKind::subsystem ? sftp_reads()
                                                  : bulk_reads();
  auto st = std::make_shared<ChannelState>(loop, reads);
  enum class Stage { queue, gate, create, open, request, shell, done };
  Stage stage = Stage::queue;
  std::uint64_t id = 0;
  int refusals = 0;
  Clock::time_point retry_at{};
  Clock::time_point open_sent{};
  std::function<std::optional<outcome<std::shared_ptr<ChannelState>>>()> step =
      [&loop, &slots, st, args, stage, id, refusals, retry_at,
       open_sent]() mutable -> std::optional<outcome<std::shared_ptr<ChannelState>>> {
    auto failed = [&]() -> outcome<std::shared_ptr<ChannelState>> {
      std::string e = loop.session_error();
      st->free_channel();
      if (stage == Stage::request || stage == Stage::shell) --slots.accepted;
      --slots.in_flight;
      return fail(e);
    };
    if (stage == Stage::queue) {
      id = slots.next_id++;
      slots.waiting.push_back(id);
      stage = Stage::gate;
    }
    if (stage == Stage::gate) {
      if (!args.wait_for_room && slots.limit && loop.open_channels() + slots.in_flight >= *slots.limit) {
        slots.waiting.erase(std::find(slots.waiting.begin(), slots.waiting.end(), id));
        return fail(fmt::format("no free session channel (the server allows {})", *slots.limit));
      }
      if (slots.held_by_long_lived()) {
        slots.waiting.erase(std::find(slots.waiting.begin(), slots.waiting.end(), id));
        return fail(slots.no_room());
      }
      if (slots.waiting.front() != id || Clock::now() < retry_at) return std::nullopt;
      if (slots.limit && loop.open_channels() + slots.in_flight >= *slots.limit) return std::nullopt;
      slots.waiting.pop_front();
      ++slots.in_flight;
      stage = Stage::create;
    }
    if (stage == Stage::create) {
      if (!st->attach(loop.session())) return failed();
      stage = Stage::open;
      open_sent = Clock::now();
    }
    ssh_channel ch = st->channel();
    int rc = SSH_OK;
    if (stage == Stage::open) {
      rc = ssh_channel_open_session(ch);
      if (rc == SSH_AGAIN) return std::nullopt;
      if (rc != SSH_OK) {
        // What the server holds for us: the open channels, and the opens it accepted before this one.
        std::size_t held = loop.open_channels() + slots.accepted;
        if (held == 0 || !refused_by_server(loop.session()) || ++refusals > kRefusalsBeforeGivingUp) return failed();
        if (!slots.limit) slots.limit = held;
        if (!args.wait_for_room) return failed();
        if (slots.held_by_long_lived()) {
          st->free_channel();
          --slots.in_flight;
          return fail(slots.no_room());
        }
        st->free_channel();
        --slots.in_flight;
        slots.waiting.push_front(id);  // first in line again
        retry_at = Clock::now() + kRetryPause;
        stage = Stage::gate;
        return std::nullopt;
      }
      ++slots.accepted;
      auto took = Clock::now() - open_sent;
      slots.round_trip = slots.round_trip ? std::min(*slots.round_trip, took) : took;
      if (args.kind == OpenKind::exec) st->set_read_count(bulk_read_count(*slots.round_trip));
      stage = Stage::request;
    }
    // The request calls below ask for the server's reply, so a refusal fails the open instead of
    // leaving a command that never ends or a dead terminal.
    if (stage == Stage::request) {
      switch (args.kind) {
        case OpenKind::exec: rc = ssh_channel_request_exec(ch, args.text.c_str()); break;
        case OpenKind::subsystem: rc = ssh_channel_request_subsystem(ch, args.text.c_str()); break;
        case OpenKind::shell:
          rc = ssh_channel_request_pty_size(ch, "xterm-256color", static_cast<int>(args.cols),
                                            static_cast<int>(args.rows));
          break;
      }
      if (rc == SSH_AGAIN) return std::nullopt;
      if (rc != SSH_OK) return failed();
      stage = args.kind == OpenKind::shell ? Stage::shell : Stage::done;
    }
    if (stage == Stage::shell) {
      rc = ssh_channel_request_shell(ch);
      if (rc == SSH_AGAIN) return std::nullopt;
      if (rc != SSH_OK) return failed();
      stage = Stage::done;
    }
    --slots.accepted;
    --slots.in_flight;
    loop.add_channel(st);  // counted by open_channels() from now on
    if (args.long_lived()) slots.long_lived.push_back(st);
    return st;
  };
  auto opened = co_await loop.run<std::shared_ptr<ChannelState>>(step);
  if (!opened) co_return std::move(opened).take_failure();
  co_return std::make_shared<SshChannel>(std::move(self), *opened);
}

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

Connection::Connection(ssh_session_struct* session)
    : peer_(peer_of(session)), slots_(std::make_unique<SessionSlots>()), loop_(std::make_unique<Loop>(session)) {}

Connection::~Connection() = default;

std::shared_ptr<Connection> Connection::adopt(ssh_session_struct* session) {
  return std::shared_ptr<Connection>(new Connection(session));
}

asio::awaitable<outcome<std::shared_ptr<SshChannel>>> Connection::open_exec(const std::string& command) {
  return open_channel(shared_from_this(), *loop_, *slots_, OpenArgs{OpenKind::exec, command});
}

asio::awaitable<outcome<std::shared_ptr<SshChannel>>> Connection::open_subsystem(const std::string& name, bool wait_for_room) {
  return open_channel(shared_from_this(), *loop_, *slots_, OpenArgs{OpenKind::subsystem, name, 0, 0, wait_for_room});
}

asio::awaitable<outcome<std::shared_ptr<SshChannel>>> Connection::open_shell(std::uint32_t cols, std::uint32_t rows) {
  return open_channel(shared_from_this(), *loop_, *slots_, OpenArgs{OpenKind::shell, {}, cols, rows});
}

asio::awaitable<bool> Connection::alive() {
  // A session channel opened and closed again: any server answers the open, one way or the other.
  // A server that has just decided to end the connection (tinysshd does on the close of a channel
  // whose subsystem it refused) is found gone by it, where the loop alone would still think it up
  // until it next read the socket.
  auto st = std::make_shared<ChannelState>(*loop_, bulk_reads());
  bool attached = false;
  std::function<std::optional<outcome<bool>>()> step = [loop = loop_.get(), st,
                                                        attached]() mutable -> std::optional<outcome<bool>> {
    if (!attached) {
      if (!st->attach(loop->session())) return fail(loop->session_error());
      attached = true;
    }
    int rc = ssh_channel_open_session(st->channel());
    if (rc == SSH_AGAIN) return std::nullopt;
    bool up = rc == SSH_OK || refused_by_server(loop->session());
    st->free_channel();
    return up;
  };
  auto answer = co_await loop_->run<bool>(step);
  co_return answer.ok() && *answer;
}

asio::awaitable<void> Connection::disconnect() { return loop_->disconnect(); }

void Connection::shutdown_all() { Loop::stop_all(); }

}  // namespace brackmoor::ssh
