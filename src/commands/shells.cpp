// shell_open, the output pump, shell_write, shell_resize and shell_close.
#include "ssh/shell.hpp"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "commands/commands.hpp"
#include "base/ids.hpp"

namespace brackmoor {

namespace {

constexpr const char* kShellNotFound = "shell not found";

// What may wait for a pane is what it draws in about a quarter of a second, so that a Ctrl-C in a
// flood brings the prompt back soon. libssh grants a shell's server 1,280,000 bytes at every window
// adjust, and the shell's chunks may hold up to as much again (ssh/channel.cpp): a flood always has
// that much on its way, which no setting of ours makes smaller. The page's own share is the rest of
// the quarter second, at least 256 KiB (an acknowledgement's trip must not leave the pane idle) and
// at most kTerminalUnacked (more than that drew no faster). The rate is the page's own, learnt from
// its acknowledgements (desktop/credit).
constexpr double kShownAtOnceSeconds = 0.25;
constexpr std::size_t kLibsshWindow = 1'280'000;
constexpr std::size_t kLeastUnacked = 256u << 10;

std::size_t unacked_allowed(std::uint64_t drain_rate) {
  auto budget = static_cast<std::uint64_t>(static_cast<double>(drain_rate) * kShownAtOnceSeconds);
  if (budget <= kLibsshWindow) return kLeastUnacked;
  return std::clamp<std::size_t>(static_cast<std::size_t>(budget - kLibsshWindow), kLeastUnacked, kTerminalUnacked);
}

asio::awaitable<void> shell_pump(std::string shell_id, std::shared_ptr<ssh::SshChannel> reader,
                                 std::shared_ptr<Channel> on_data, std::shared_ptr<ShellTable> table) {
  bool page_gone = false;
  for (;;) {
    // A terminal that has not parsed what it was sent stops the reads, so the SSH window closes and
    // the remote side waits instead of the page's memory growing.
    bool writable = co_await on_data->wait_writable(unacked_allowed(on_data->drain_rate()));
    if (!writable) {
      page_gone = true;
      break;
    }
    auto ev = co_await reader->next();
    if (!ev || ev->kind == ssh::ChannelEvent::Kind::eof || ev->kind == ssh::ChannelEvent::Kind::closed) break;
    if (!on_data->send_bytes(ev->bytes)) {
      page_gone = true;
      break;
    }
  }
  // Nobody will read this shell any more: end it on the server too.
  if (page_gone) (void)co_await reader->send_close();
  // Out of the table before the end marker goes: a page that writes once it has seen the end must
  // get "shell not found", never the dead channel's error (or a write into a channel being closed).
  {
    auto guard = co_await table->mutex.lock();
    table->shells.erase(shell_id);
  }
  on_data->send_bytes({});
}

asio::awaitable<outcome<std::shared_ptr<ssh::ShellWriter>>> shell_handle(AppState& state, const std::string& id) {
  auto table = state.shells;
  auto guard = co_await table->mutex.lock();
  auto it = table->shells.find(id);
  if (it == table->shells.end()) co_return fail(kShellNotFound);
  co_return it->second.writer;
}

}  // namespace

CommandResult cmd_shell_open(Context& ctx) {
  BM_CO_TRY(auto session_id, ctx.args.text("sessionId"));
  BM_CO_TRY(auto cols, ctx.args.u32("cols"));
  BM_CO_TRY(auto rows, ctx.args.u32("rows"));
  BM_CO_TRY(auto on_data, ctx.args.channel("onData"));
  BM_CO_TRY(auto session, co_await get_session(ctx.state(), session_id));
  BM_CO_TRY(auto channel, co_await session->connection->open_shell(cols, rows));
  auto writer = std::make_shared<ssh::ShellWriter>(channel);
  std::string shell_id = new_id();
  auto table = ctx.state().shells;
  {
    auto guard = co_await table->mutex.lock();
    table->shells[shell_id] = RemoteShell{session_id, std::move(writer)};
  }
  auto executor = co_await asio::this_coro::executor;
  asio::co_spawn(executor, shell_pump(shell_id, std::move(channel), on_data, table), asio::detached);
  co_return json(shell_id);
}

CommandResult cmd_shell_write(Context& ctx) {
  BM_CO_TRY(auto shell_id, ctx.args.text("shellId"));
  BM_CO_TRY(auto data, ctx.args.bytes("data"));
  BM_CO_TRY(auto writer, co_await shell_handle(ctx.state(), shell_id));
  BM_CO_CHECK(co_await writer->write(data));
  co_return json(nullptr);
}

CommandResult cmd_shell_resize(Context& ctx) {
  BM_CO_TRY(auto shell_id, ctx.args.text("shellId"));
  BM_CO_TRY(auto cols, ctx.args.u32("cols"));
  BM_CO_TRY(auto rows, ctx.args.u32("rows"));
  BM_CO_TRY(auto writer, co_await shell_handle(ctx.state(), shell_id));
  BM_CO_CHECK(co_await writer->resize(cols, rows));
  co_return json(nullptr);
}

CommandResult cmd_shell_close(Context& ctx) {
  BM_CO_TRY(auto shell_id, ctx.args.text("shellId"));
  auto table = ctx.state().shells;
  auto guard = co_await table->mutex.lock();
  auto it = table->shells.find(shell_id);
  if (it == table->shells.end()) co_return json(nullptr);
  it->second.writer->close();
  table->shells.erase(it);
  co_return json(nullptr);
}

}  // namespace brackmoor
