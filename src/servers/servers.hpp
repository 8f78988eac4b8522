// The saved server list: servers.json in the configuration folder, read anew by every operation and
// replaced whole (a temporary file of its own, fsync, rename) by every change. Owns `servers_list`,
// `servers_save` and `servers_delete`; `ServersFile::find` is the lookup of ssh_connect and
// server_status.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include "base/host.hpp"
#include "base/outcome.hpp"
#include "servers/server.hpp"

namespace brackmoor::servers {

// The largest servers.json read: a record takes about 150 bytes, so this holds some 100,000 servers,
// far beyond any real list, while a link to /dev/zero or a runaway file cannot fill the memory.
inline constexpr std::uint64_t kMaxServersFileBytes = 16u << 20;

// The configuration folder joined with "servers.json"; fails with the folder lookup's message.
outcome<std::filesystem::path> servers_path(Host& host);

// The list in file order; a missing file is an empty list. Only a regular file is read (opened without
// blocking, so a FIFO cannot hang the caller) and only up to kMaxServersFileBytes. Fails with
// "PATH: message", where the message is the system's, "not a regular file", "larger than 16 MiB" or
// the JSON reader's (ending in the line and column of the fault).
outcome<std::vector<Server>> read_servers(const std::filesystem::path& path);

// Creates the folder, writes a new temporary file beside `path`, syncs it and renames it over `path`.
// Fails with the system's message of the step that failed; the old file is then left as it was and
// the temporary file removed.
outcome<void> write_servers(const std::filesystem::path& path, const std::vector<Server>& servers);

// Read, change, write, all while holding the advisory lock on "servers.json.lock" beside `path`, so a
// change made by another process at the same moment is neither lost nor collides with this one. The
// file is written only when it could be read.
outcome<void> change_servers(const std::filesystem::path& path, const std::function<void(std::vector<Server>&)>& edit);

// servers.json as the commands reach it: every read and write runs on one strand of the blocking
// pool, which keeps file work off the command workers and orders this process's changes.
class ServersFile {
 public:
  ServersFile(Host& host, boost::asio::thread_pool& pool) : host_(host), strand_(boost::asio::make_strand(pool)) {}

  boost::asio::awaitable<outcome<std::vector<Server>>> list();
  // The first server whose id equals `id`, or "unknown server {id}".
  boost::asio::awaitable<outcome<Server>> find(std::string id);
  boost::asio::awaitable<outcome<void>> change(std::function<void(std::vector<Server>&)> edit);

 private:
  Host& host_;
  boost::asio::strand<boost::asio::thread_pool::executor_type> strand_;
};

}  // namespace brackmoor::servers
