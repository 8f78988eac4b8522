/*
 * Runs the launcher as a child process, waits for it to exit and turns the way it ended into an
 * outcome, preferring the launcher's own error text to a generic message.
 */
#include "platform/opener.hpp"
#include "base/utf8.hpp"

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "platform/local_process.hpp"

namespace brackmoor::platform {

boost::asio::awaitable<outcome<void>> open_with_default_app(const std::string& path) {
  auto ex = co_await boost::asio::this_coro::executor;
  auto started = platform::LocalProcess::start(ex, {"xdg-open", path});
  if (!started) co_return fail(fmt::format("cannot start xdg-open: {}", started.error()));
  auto launcher = std::move(*started);
  (void)co_await launcher->close_write();
  auto exit = co_await launcher->wait();
  // The status is empty when a signal ended the launcher, so it is tested before it is read;
  // status 3 with blank stderr gives "xdg-open exited with status 3".
  if (exit.exit_status && *exit.exit_status == 0) co_return outcome<void>{};
  std::string said = trim_unicode_space(utf8_lossy(launcher->stderr_text()));
  if (!said.empty()) co_return fail(said);
  if (exit.exit_status) co_return fail(fmt::format("xdg-open exited with status {}", *exit.exit_status));
  co_return fail(fmt::format("xdg-open ended by signal {}", exit.signal));
}

}  // namespace brackmoor::platform
