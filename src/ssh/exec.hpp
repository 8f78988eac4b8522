// One-shot remote commands: run a command line on a new exec channel and collect everything it
// prints until the channel closes. Every file command and the status probe go through here.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/outcome.hpp"
#include "base/utf8.hpp"
#include "ssh/connection.hpp"

namespace brackmoor::ssh {

struct ExecOutput {
  std::vector<std::uint8_t> out;           // standard output: channel data in arrival order
  std::vector<std::uint8_t> err;           // standard error: extended data of any type code, up to kStderrKept
  std::optional<std::uint32_t> exit_status;  // the last one reported; none when the server sent none
};

// Standard output a command may print unless its caller allows more: the file commands' helpers
// print a line or nothing, and what the page runs is shown in a dialog.
inline constexpr std::size_t kExecOutputKept = 1024 * 1024;

// What happens when the output passes the limit.
enum class PastLimit {
  fail,   // the command is closed and the collection fails with output_too_large(command, limit):
          // for callers that need the whole output
  close,  // the command is closed and the first `limit` bytes are the output (for a caller that reads
          // only the first lines, from a server that may never stop)
  drop,   // the first `limit` bytes are kept and the rest is read and dropped until the command ends,
          // as standard error is: for callers that need the exit status, not the output
};

// The command gets end of file on its standard input at once, as with `ssh -n`. Fails when the
// channel cannot be opened, the server refuses to run the command, or the output passes `out_limit`
// (see PastLimit).
boost::asio::awaitable<outcome<ExecOutput>> exec_collect(Connection& connection, const std::string& command,
                                                         std::size_t out_limit = kExecOutputKept,
                                                         PastLimit past = PastLimit::fail);

// "{command}: output larger than {limit}", the command line cut short when it is long.
std::string output_too_large(std::string_view command, std::size_t limit);
// "1 MiB", "64 MiB", or bytes when the size is not a whole MiB.
std::string size_text(std::size_t bytes);

// Exit status 0: standard output as text. Otherwise the trimmed standard error, or
// "command failed (exit Some(N))" / "command failed (exit None)" when it is blank.
outcome<std::string> exec_output_text(ExecOutput output);


}  // namespace brackmoor::ssh
