// The shell-mode halves of the small file commands, for sessions without an SFTP client: each runs
// one command line on its own exec channel of the session's connection. Every path goes through
// shell_quote and stands after "--", so no name can become an option or a second command.
// Failures read as the channel's text, or as exec_output_text gives them (trimmed stderr, or the exit).
#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "files/list_entry.hpp"
#include "outcome.hpp"
#include "ssh/connection.hpp"

namespace brackmoor::files {

// `LC_ALL=C ls -lanp -- 'path/'`: the entries `ls` printed, even when it then failed part way;
// an error only when it printed nothing and did not exit with 0. `path` is answered as given.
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
