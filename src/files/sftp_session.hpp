// The SFTP side of a session: opening an SFTP client on a new channel of the session's connection,
// and keeping the session's client usable. A server may close the SFTP channel while the connection
// lives on (its sftp-server ended, or it dropped a request it would not take); the commands in flight
// on it fail, and the next command gets a client on a fresh channel instead of the closed one's
// failure. Used by `ssh_connect` (src/ssh/session.cpp), the file commands and the transfers.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>

#include <boost/asio/awaitable.hpp>

#include "base/oneshot.hpp"
#include "base/outcome.hpp"

namespace brackmoor {
namespace sftp { class Client; }
namespace ssh { class Connection; }
}  // namespace brackmoor

namespace brackmoor::files {

// The SFTP request time limit of every session client.
inline constexpr std::chrono::seconds kSftpRequestTimeout{10};

// An SFTP client on a new "sftp" subsystem channel of `connection`; when the connection is lost under
// it, its requests fail with "I/O: connection to {host}:{port} lost". `wait_for_room` as for
// Connection::open_subsystem.
boost::asio::awaitable<outcome<std::shared_ptr<sftp::Client>>> open_sftp(ssh::Connection& connection,
                                                                         std::chrono::milliseconds request_timeout,
                                                                         bool wait_for_room = true);

// Thread-safe: every command of the session asks it for the client.
class SessionSftp {
 public:
  SessionSftp(std::shared_ptr<sftp::Client> first, std::weak_ptr<ssh::Connection> connection);

  // The session's client. When the current one can no longer be used, one new channel is opened for
  // every command asking meanwhile; if that fails too, the old client is answered and the command
  // fails with its text (a lost connection's, for one).
  boost::asio::awaitable<std::shared_ptr<sftp::Client>> current();

 private:
  std::weak_ptr<ssh::Connection> connection_;
  std::mutex m_;
  // `m_` guards the two members below.
  std::shared_ptr<sftp::Client> client_;
  std::shared_ptr<OneShot<std::shared_ptr<sftp::Client>>> reopening_;  // set while a channel opens
};

}  // namespace brackmoor::files
