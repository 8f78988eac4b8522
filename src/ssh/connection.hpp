// An SSH connection: the facade over its loop (src/ssh/loop.hpp), one thread that owns the libssh
// session and every channel on it; nothing else ever calls libssh on that session. Commands never
// block on the network: they post a request to the loop and co_await its completion, which resumes
// them on their own executor.
//
// What other modules use:
//   Connection      an authenticated connection (made by `connect_and_auth`, src/ssh/auth.hpp).
//     open_exec(cmd)              a channel running one command line
//     open_subsystem(name)        a channel speaking a subsystem ("sftp")
//     open_shell(cols, rows)      a channel with a "xterm-256color" pseudo-terminal and the login shell
//     disconnect()                sends the disconnect message and ends the loop
//   A refused channel, exec, subsystem, pty or shell request fails the open with libssh's text.
//   Once the connection is gone (disconnected, lost, keepalives unanswered), every open fails with
//   the text of what ended it, and every channel reports `closed`.
//
//   The channels themselves: src/ssh/channel.hpp.
//
// Keepalive: after 30 s without a byte from the server a keepalive request goes out; at the fourth
// silent interval the connection is given up.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/outcome.hpp"
#include "ssh/channel.hpp"

struct ssh_session_struct;

namespace brackmoor::ssh {

class Loop;
struct SessionSlots;

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // Takes over an authenticated session and starts its loop thread.
  static std::shared_ptr<Connection> adopt(ssh_session_struct* session);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  boost::asio::awaitable<outcome<std::shared_ptr<SshChannel>>> open_exec(const std::string& command);
  boost::asio::awaitable<outcome<std::shared_ptr<SshChannel>>> open_subsystem(const std::string& name,
                                                                               bool wait_for_room = true);
  boost::asio::awaitable<outcome<std::shared_ptr<SshChannel>>> open_shell(std::uint32_t cols, std::uint32_t rows);
  // Whether the server still answers (one round trip); false once the connection is gone.
  boost::asio::awaitable<bool> alive();
  // Completes once the disconnect message has been handed to the socket (or the connection was
  // already gone). Every channel ends with it.
  boost::asio::awaitable<void> disconnect();

  // At application shutdown, before the runtime's executors go (they may be stopped): ends every
  // connection's loop at once; what still waits on one is completed with "Socket error: disconnected".
  static void shutdown_all();

  // "host:port" of the server, as the connection was made, for messages.
  const std::string& peer() const { return peer_; }

 private:
  explicit Connection(ssh_session_struct* session);

  std::string peer_;
  std::unique_ptr<SessionSlots> slots_;  // outlives the loop thread, whose opening steps use it
  std::unique_ptr<Loop> loop_;
};

}  // namespace brackmoor::ssh
