#include "ssh/connection.hpp"

#include <libssh/libssh.h>

#include "ssh/loop.hpp"

namespace brackmoor::ssh {

namespace asio = boost::asio;

namespace {

enum class OpenKind { exec, subsystem, shell };

struct OpenArgs {
  OpenKind kind;
  std::string text;  // command line or subsystem name
  std::uint32_t cols = 0, rows = 0;
};

// Opens a channel and makes its request, one non-blocking libssh call per loop round, each called
// again with the same arguments until it is done.
asio::awaitable<outcome<std::shared_ptr<SshChannel>>> open_channel(std::shared_ptr<Connection> self, Loop& loop,
                                                                  OpenArgs args) {
  auto st = std::make_shared<ChannelState>(loop, args.kind == OpenKind::shell);
  enum class Stage { create, open, request, shell, done };
  Stage stage = Stage::create;
  std::function<std::optional<outcome<std::shared_ptr<ChannelState>>>()> step =
      [&loop, st, args, stage]() mutable -> std::optional<outcome<std::shared_ptr<ChannelState>>> {
    auto failed = [&]() -> outcome<std::shared_ptr<ChannelState>> {
      std::string e = loop.session_error();
      st->free_channel();
      return fail(e);
    };
    if (stage == Stage::create) {
      if (!st->attach(loop.session())) return failed();
      stage = Stage::open;
    }
    ssh_channel ch = st->channel();
    int rc = SSH_OK;
    if (stage == Stage::open) {
      rc = ssh_channel_open_session(ch);
      if (rc == SSH_AGAIN) return std::nullopt;
      if (rc != SSH_OK) return failed();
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
    loop.add_channel(st);
    return st;
  };
  auto opened = co_await loop.run<std::shared_ptr<ChannelState>>(step);
  if (!opened) co_return std::move(opened).take_failure();
  co_return std::make_shared<SshChannel>(std::move(self), *opened);
}

}  // namespace

Connection::Connection(ssh_session_struct* session) : loop_(std::make_unique<Loop>(session)) {}

Connection::~Connection() = default;

std::shared_ptr<Connection> Connection::adopt(ssh_session_struct* session) {
  return std::shared_ptr<Connection>(new Connection(session));
}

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

void Connection::shutdown_all() { Loop::stop_all(); }

}  // namespace brackmoor::ssh
