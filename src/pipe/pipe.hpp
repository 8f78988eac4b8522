// The stream pipe: runs a source and a destination at the same time and feeds everything the source
// writes to its standard output into the destination's standard input. Each end is a command line on
// a new exec channel of an SSH connection or a local child process started from an argument list
// (never through a shell). The folder-tree transfers and copies between servers (files/tree) use it
// with `tar` at both ends.
//
// One reader task per end: the source's reader hands chunks to a queue of at most 8, which the pump
// on the caller's task writes to the destination; the destination's task collects its standard error
// and exit status meanwhile. A destination that is behind stops the pump, a full queue stops the
// source's reader, and so the source itself: memory stays bounded whatever the stream's length.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/outcome.hpp"

namespace brackmoor::ssh { class Connection; }

namespace brackmoor::pipe {

inline constexpr std::size_t kQueueChunks = 8;

// A program looked up in PATH, its arguments one by one, and additions to the inherited environment.
struct LocalCommand {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
};

// A command line run on a new exec channel of the connection.
struct RemoteCommand {
  std::shared_ptr<ssh::Connection> connection;
  std::string command;
};

using PipeEnd = std::variant<RemoteCommand, LocalCommand>;

// What an ended end reports.
struct EndOutcome {
  std::vector<std::uint8_t> stderr_bytes;    // what it wrote to standard error (up to ssh::kStderrKept)
  std::optional<std::uint32_t> exit_status;  // none: no status arrived, or a signal ended it
  std::optional<std::string> lost;           // a remote end whose connection was lost: "connection to {host}:{port} lost"
};

// Sits between the two ends and sees every byte on its way, in order, on the pump's task: it passes
// on what may go to the destination (possibly rewritten). A failure stops the stream at once.
class StreamFilter {
 public:
  virtual ~StreamFilter() = default;
  // Appends what the destination gets for `in` to `out`.
  virtual outcome<void> pass(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out) = 0;
  // The source has ended: the last bytes for the destination, or why the stream is incomplete.
  virtual outcome<void> end(std::vector<std::uint8_t>& out) = 0;
};

// Success once both ends exited with 0 and every byte was delivered. Otherwise one message: an end
// that failed to start in the system's or the SSH library's words, or "source: " / "destination: "
// and what `check_end_status` says, or the failed write. `progress` gets the bytes delivered so far
// after every chunk written, on the caller's task.
//
// With a `filter`, the destination gets what the filter passes on. When the filter refuses the
// stream, the source is stopped, the destination's input ends after the last member passed on (so
// the destination may well succeed: it must unpack where its caller can throw the result away), both
// ends are waited for, and the filter's message is the result, before any end's. When the filter finds the stream incomplete at
// its end, a failed source comes first (it is why), then the filter's message.
boost::asio::awaitable<outcome<void>> pipe_streams(PipeEnd source, PipeEnd destination,
                                                   std::function<void(std::uint64_t)> progress,
                                                   std::shared_ptr<StreamFilter> filter = nullptr);

// Exit status 0 is success (standard error dropped); otherwise the label, ": " and the trimmed
// standard error, or when it is blank: what ended a lost connection's end ("connection to {host}:{port}
// lost"), else "command failed (exit Some(N))" / "command failed (exit None)".
outcome<void> check_end_status(std::string_view label, const EndOutcome& end);

// The environment every local tar gets: no resource-fork side files in archives.
void local_tar_env(LocalCommand& command);

}  // namespace brackmoor::pipe
