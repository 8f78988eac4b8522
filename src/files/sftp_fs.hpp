// The SFTP halves of the small file commands (fs_list, fs_home, fs_mkdir, fs_rename, fs_delete): each
// takes the session's SFTP client and answers the command's result or its message. The commands look
// the session up and choose between these and their shell-mode halves.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/list_entry.hpp"
#include "files/sftp_list_entry.hpp"
#include "base/outcome.hpp"
#include "sftp/client.hpp"

namespace brackmoor::files {

// The folder's entries in the server's order; failure: path, ": ", the client's text, or
// listing_too_large(limit) once the answer would pass `limit` bytes.
boost::asio::awaitable<outcome<DirListing>> sftp_list(sftp::Client& client, const std::string& path,
                                                      std::size_t limit = kListingKept);
// "Limit exceeded: listing larger than 256 MiB"
std::string listing_too_large(std::size_t limit);
// The server's canonical form of "."; failure: the client's text alone.
boost::asio::awaitable<outcome<std::string>> sftp_home(sftp::Client& client);
boost::asio::awaitable<outcome<void>> sftp_mkdir(sftp::Client& client, const std::string& path);
boost::asio::awaitable<outcome<void>> sftp_rename(sftp::Client& client, const std::string& from, const std::string& to);

// Bounds of a recursive delete. 4096 bytes is the longest path a Linux server takes in one request;
// 256 levels is far deeper than real trees go (OpenSSH's own walks stop at 64) and keeps a folder
// that contains itself from walking on until the path bound.
inline constexpr int kMaxDeleteDepth = 256;
inline constexpr std::size_t kMaxDeletePath = 4096;

// "refusing to delete /" for an empty path or one made of slashes only; both modes of fs_delete ask
// this after the session lookup and before anything reaches the server.
outcome<void> check_delete_path(const std::string& path);
// Not recursive: lstat, then rmdir for a folder, remove for anything else (a link to a folder too).
// Recursive: sftp_remove_tree. Includes check_delete_path.
boost::asio::awaitable<outcome<void>> sftp_delete(sftp::Client& client, const std::string& path, bool recursive);
// Depth-first, bottom-up, one request at a time in listing order; the first failure ends the walk.
// Each folder is lstat-ed right before it is entered and again once it has been listed: a link is
// removed, never entered, and a folder swapped for one while it was listed ends the walk with
// "{path}: replaced while being deleted". A walk that would go deeper than kMaxDeleteDepth levels
// below `path` or reach a path longer than kMaxDeletePath bytes ends with an error naming that path.
// (SFTP names folders by path only, so the checks narrow a co-tenant's window; they cannot shut it.)
boost::asio::awaitable<outcome<void>> sftp_remove_tree(sftp::Client& client, const std::string& path);

}  // namespace brackmoor::files
