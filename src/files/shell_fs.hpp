// The shell-mode halves of the small file commands, for sessions without an SFTP client: each runs
// one command line on its own exec channel of the session's connection. Every path goes through
// shell_quote and stands after "--", so no name can become an option or a second command.
// Failures read as the channel's text, or as exec_output_text gives them (trimmed stderr, or the exit).
#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/list_entry.hpp"
#include "base/outcome.hpp"
#include "ssh/connection.hpp"

namespace brackmoor::files {

// The listing command line, before the quoted folder path. `-q` prints "?" for every character that
// is not printable, a line feed above all, so a planted name can neither split its row nor forge
// another: a row is always one name. The UTF-8 locale keeps printable non-ASCII names as they are
// (a server without it falls back to "C", where they too show as "?"). A name shown with "?" does not
// address its file, as a name that is not UTF-8 over SFTP does not: acting on it fails as on a name
// that is not there.
inline constexpr const char* kShellListCommand = "LC_ALL=C.UTF-8 ls -lanpq -- ";

// What `ls` may print for one folder: about 1,000,000 rows, as many entries as an SFTP listing holds
// within its bound (kListingKept). Past it the listing fails with "{path}: listing larger than 64 MiB".
inline constexpr std::size_t kShellListKept = 64 * 1024 * 1024;

// `kShellListCommand 'path/'`: the entries `ls` printed, even when it then failed part way; an
// error only when it printed nothing and did not exit with 0. `path` is answered as given.
boost::asio::awaitable<outcome<DirListing>> shell_list(ssh::Connection& connection, const std::string& path);
// The remote shell's $HOME, not trimmed; empty when it is unset.
boost::asio::awaitable<outcome<std::string>> shell_home(ssh::Connection& connection);
// mkdir -p: missing parents are made, an existing folder is no error.
boost::asio::awaitable<outcome<void>> shell_mkdir(ssh::Connection& connection, const std::string& path);
// mv -f: an existing target is replaced.
boost::asio::awaitable<outcome<void>> shell_rename(ssh::Connection& connection, const std::string& from,
                                                   const std::string& to);
// Recursive: rm -rf. Otherwise rmdir for a real folder (so only an empty one goes), rm -f for
// anything else, a link to a folder included. Includes check_delete_path.
boost::asio::awaitable<outcome<void>> shell_delete(ssh::Connection& connection, const std::string& path,
                                                   bool recursive);

}  // namespace brackmoor::files
