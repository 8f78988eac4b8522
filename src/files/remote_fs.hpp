// The small file operations of one session (fs_list, fs_home, fs_mkdir, fs_rename, fs_delete),
// whichever way the session reaches its files: SFTP requests when it has an SFTP client, command
// lines on its connection (shell mode) when it has not. `remote_fs` makes that choice, once; a
// failing SFTP request is reported as it is, never retried the other way.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/outcome.hpp"
#include "base/list_entry.hpp"
#include "servers/state.hpp"

namespace brackmoor::files {

class RemoteFs {
 public:
  virtual ~RemoteFs() = default;
  virtual boost::asio::awaitable<outcome<DirListing>> list(const std::string& path) = 0;
  virtual boost::asio::awaitable<outcome<std::string>> home() = 0;
  virtual boost::asio::awaitable<outcome<void>> mkdir(const std::string& path) = 0;
  virtual boost::asio::awaitable<outcome<void>> rename(const std::string& from, const std::string& to) = 0;
  // Includes check_delete_path.
  virtual boost::asio::awaitable<outcome<void>> remove(const std::string& path, bool recursive) = 0;
};

// The file operations of `session`, which it keeps alive while they run (files/sftp_fs or
// files/shell_fs behind them).
std::unique_ptr<RemoteFs> remote_fs(std::shared_ptr<Session> session);

}  // namespace brackmoor::files
