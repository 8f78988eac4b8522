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

// The command gets end of file on its standard input at once, as with `ssh -n`. Fails only when the
// channel cannot be opened or the server refuses to run the command. With `out_limit`, the command
// is closed once its output reaches that many bytes, which are kept (for a caller that reads only
// the first lines, from a server that may never stop).
boost::asio::awaitable<outcome<ExecOutput>> exec_collect(
    Connection& connection, const std::string& command,
    std::size_t out_limit = std::numeric_limits<std::size_t>::max());

// Exit status 0: standard output as text. Otherwise the trimmed standard error, or
// "command failed (exit Some(N))" / "command failed (exit None)" when it is blank.
outcome<std::string> exec_output_text(ExecOutput output);


}  // namespace brackmoor::ssh
