// A local child process started from an argument list (never through a shell), with its stdin and
// stdout exposed as a ByteStream and its stderr collected. Used by the stream pipes (local tar ends)
// and, in tests, to run an SFTP server over its stdin/stdout.
//
// The child gets only its three pipes: every other descriptor is closed across exec. SIGPIPE is back
// to its default in the child, so a tar whose reader went away dies as it would from a shell. The
// child is always reaped, also when this object goes away before it has exited.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "base/outcome.hpp"
#include "base/stream.hpp"

namespace brackmoor::platform {

struct ProcessExit {
  std::optional<std::uint32_t> exit_status;  // none when a signal ended the child
  int signal = 0;                            // the signal that ended it, else 0
};

class LocalProcess : public ByteStream {
 public:
  // `argv[0]` is looked up in PATH. `extra_env` adds to (or replaces in) this process's environment.
  // Fails with the system's words when the program cannot be started.
  static outcome<std::shared_ptr<LocalProcess>> start(
      boost::asio::any_io_executor executor, const std::vector<std::string>& argv,
      const std::vector<std::pair<std::string, std::string>>& extra_env = {});

  ~LocalProcess() override;

  static constexpr std::size_t kStderrKept = 1024 * 1024;

  // The child's stdout. A write to a child that has gone fails (EPIPE), it never raises a signal.
  boost::asio::awaitable<outcome<std::size_t>> read_some(std::span<std::uint8_t> into) override;
  // The child's stdin.
  boost::asio::awaitable<outcome<void>> write_all(std::span<const std::uint8_t> bytes) override;
  boost::asio::awaitable<outcome<void>> close_write() override;
  void close() override;

  // Waits until the child has exited and its stderr has ended. Any number of callers may wait.
  boost::asio::awaitable<ProcessExit> wait();
  // The first kStderrKept bytes the child wrote to stderr (the rest is read and dropped, as a remote
  // command's is: a child failing on every member of an endless stream writes without end);
  // complete once wait() has returned.
  std::string stderr_text() const;
  pid_t pid() const { return pid_; }
  // SIGKILL, unless the child has already been reaped (so the signal can never reach a reused pid).
  void kill();

  struct Shared;  // what the reaper and the stderr reader keep alive after this object has gone

 private:
  LocalProcess(boost::asio::any_io_executor executor, pid_t pid, int in, int out);

  pid_t pid_;
  std::mutex io_m_;  // guards starting operations on, and closing, `in_` and `out_`
  boost::asio::posix::stream_descriptor in_;
  boost::asio::posix::stream_descriptor out_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace brackmoor::platform
