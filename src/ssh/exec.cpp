/*
 * Runs one command on its own channel and turns what it printed into text or an error.
 * exec_collect gathers channel events until the channel closes or the limit stops it. A non-zero
 * exit still counts as success there; exec_output_text is what turns it into a failure.
 */
#include "ssh/exec.hpp"

#include <fmt/format.h>

namespace brackmoor::ssh {

std::string size_text(std::size_t bytes) {
  if (bytes % (1024 * 1024) == 0) return fmt::format("{} MiB", bytes / (1024 * 1024));
  return fmt::format("{} bytes", bytes);
}

std::string output_too_large(std::string_view command, std::size_t limit) {
  constexpr std::size_t kShown = 200;
  std::string shown = utf8_lossy(command.substr(0, kShown));
  if (command.size() > kShown) shown += "...";
  return fmt::format("{}: output larger than {}", shown, size_text(limit));
}

boost::asio::awaitable<outcome<ExecOutput>> exec_collect(Connection& connection, const std::string& command,
                                                         std::size_t out_limit, PastLimit past) {
  BM_CO_TRY(auto channel, co_await connection.open_exec(command));
  // No input: end of file at once, as `ssh -n` does, so a command that reads it ends.
  // A failure here shows in the reads below.
  auto eof = co_await channel->close_write();
  (void)eof;
  ExecOutput output;
  for (;;) {
    BM_CO_TRY(auto ev, co_await channel->next());
    if (ev.kind == ChannelEvent::Kind::closed) break;
    if (ev.kind == ChannelEvent::Kind::data) {
      // The subtraction cannot wrap, since the clamp below never lets the kept output exceed
      // out_limit. With a limit of 10 and 8 bytes kept, 2 more bytes pass and 3 fail.
      if (past == PastLimit::fail && ev.bytes.size() > out_limit - output.out.size()) {
        channel->close();
        co_return fail(output_too_large(command, out_limit));
      }
      auto n = std::min(ev.bytes.size(), out_limit - output.out.size());
      output.out.insert(output.out.end(), ev.bytes.begin(), ev.bytes.begin() + static_cast<std::ptrdiff_t>(n));
      // Reaching the limit exactly is enough to stop here, so the exit status may not have arrived
      // yet.
      if (past == PastLimit::close && output.out.size() == out_limit) {
        channel->close();
        break;
      }
    }
    if (ev.kind == ChannelEvent::Kind::extended_data) keep_stderr(output.err, ev.bytes);
  }
  output.exit_status = channel->exit_status();
  co_return output;
}

outcome<std::string> exec_output_text(ExecOutput output) {
  auto text = [](const std::vector<std::uint8_t>& b) {
    return utf8_lossy(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
  };
  // An absent status never equals 0, so a command that reported none is treated as failed.
  if (output.exit_status == 0u) return text(output.out);
  std::string err = trim_unicode_space(text(output.err));
  if (!err.empty()) return fail(std::move(err));
  if (output.exit_status) return fail(fmt::format("command failed (exit Some({}))", *output.exit_status));
  return fail("command failed (exit None)");
}

}  // namespace brackmoor::ssh
