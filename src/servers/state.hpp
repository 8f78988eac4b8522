// AppState: the only state the backend keeps between commands: the connected sessions and the open
// shells. `ssh_connect` / `ssh_disconnect` write `sessions`; the shell commands and each shell's output
// pump write `shells`. No code path holds both locks at once.
#pragma once

#include <map>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/async_lock.hpp"
#include "base/outcome.hpp"

namespace brackmoor {

namespace sftp { class Client; }
namespace files { class SessionSftp; class SftpStripes; }
namespace ssh { class Connection; class ShellWriter; }

// One connected server. Never changed after `ssh_connect` made it; commands hold it by shared_ptr,
// so removing it from the table does not take it away from a command that is still using it.
struct Session {
  // Null when the SFTP subsystem could not be opened at connect; otherwise it hands out the
  // session's client, on a new channel when the server closed the last one.
  std::shared_ptr<files::SessionSftp> sftp_client;
  std::shared_ptr<files::SftpStripes> sftp_stripes;  // the extra channels of large uploads; null without SFTP
  std::string server_id;
  std::shared_ptr<ssh::Connection> connection;
};

// One interactive shell: the session it runs on and the writing side of its channel.
struct RemoteShell {
  std::string session_id;
  std::shared_ptr<ssh::ShellWriter> writer;
};

// The shell table sits behind its own shared reference: every shell's output pump holds one, so it can
// remove its own entry long after `shell_open` has answered.
struct ShellTable {
  AsyncMutex mutex;
  // This mutex guards `shells`.
  std::map<std::string, RemoteShell> shells;
};

struct AppState {
  AsyncRwLock sessions_lock;
  // `sessions_lock` guards `sessions`.
  std::map<std::string, std::shared_ptr<Session>> sessions;
  std::shared_ptr<ShellTable> shells = std::make_shared<ShellTable>();
};

inline constexpr const char* kSessionNotFound = "session not found (disconnected?)";

// The one lookup every session command uses: a shared reference to the session, or the not-found message.
boost::asio::awaitable<outcome<std::shared_ptr<Session>>> get_session(AppState& state, const std::string& id);

}  // namespace brackmoor
