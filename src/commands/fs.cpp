// The small file commands of the page: fs_list, fs_home, fs_mkdir, fs_rename, fs_delete. Each looks
// its session up and hands the operation to the session's files (files/remote_fs): SFTP requests or
// shell command lines on its connection.
#include <chrono>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/heap.hpp"
#include "base/raw_json.hpp"
#include "commands/commands.hpp"
#include "files/remote_fs.hpp"
#include "files/sftp_fs.hpp"

namespace brackmoor {

namespace {
// Entries past which a listing's leftovers are given back to the system, once the answer is out.
constexpr std::size_t kLargeListing = 10'000;
constexpr std::chrono::seconds kGiveBackAfter{1};
namespace asio = boost::asio;
}  // namespace

CommandResult cmd_fs_list(Context& ctx) {
  BM_CO_TRY(auto session_id, ctx.args.text("sessionId"));
  BM_CO_TRY(auto path, ctx.args.text("path"));
  BM_CO_TRY(auto session, co_await get_session(ctx.state(), session_id));
  auto fs = files::remote_fs(std::move(session));
  BM_CO_TRY(auto result, co_await fs->list(path));
  bool large = result.size() > kLargeListing;
  json answer = raw_json(result.take_text());
  if (large) {
    // The text is a block of its own, unmapped when freed (base/heap.hpp); what the folder's answers
    // and names left free inside the heap stays with the process: it is given back after the page
    // has had the answer.
    asio::co_spawn(ctx.runtime().executor(), [executor = ctx.runtime().executor()]() -> asio::awaitable<void> {
      asio::steady_timer later(executor, kGiveBackAfter);
      co_await later.async_wait(asio::use_awaitable);
      give_back_free_memory();
    }, asio::detached);
  }
  co_return answer;
}

CommandResult cmd_fs_home(Context& ctx) {
  BM_CO_TRY(auto session_id, ctx.args.text("sessionId"));
  BM_CO_TRY(auto session, co_await get_session(ctx.state(), session_id));
  auto fs = files::remote_fs(std::move(session));
  BM_CO_TRY(auto text, co_await fs->home());
  co_return json(std::move(text));
}

CommandResult cmd_fs_mkdir(Context& ctx) {
  BM_CO_TRY(auto session_id, ctx.args.text("sessionId"));
  BM_CO_TRY(auto path, ctx.args.text("path"));
  BM_CO_TRY(auto session, co_await get_session(ctx.state(), session_id));
  auto fs = files::remote_fs(std::move(session));
  BM_CO_CHECK(co_await fs->mkdir(path));
  co_return json(nullptr);
}

CommandResult cmd_fs_rename(Context& ctx) {
  BM_CO_TRY(auto session_id, ctx.args.text("sessionId"));
  BM_CO_TRY(auto from, ctx.args.text("from"));
  BM_CO_TRY(auto to, ctx.args.text("to"));
  BM_CO_TRY(auto session, co_await get_session(ctx.state(), session_id));
  auto fs = files::remote_fs(std::move(session));
  BM_CO_CHECK(co_await fs->rename(from, to));
  co_return json(nullptr);
}

CommandResult cmd_fs_delete(Context& ctx) {
  BM_CO_TRY(auto session_id, ctx.args.text("sessionId"));
  BM_CO_TRY(auto path, ctx.args.text("path"));
  BM_CO_TRY(auto recursive, ctx.args.boolean("recursive"));
  // The session first, so an unknown one is reported even for a path that would be refused.
  BM_CO_TRY(auto session, co_await get_session(ctx.state(), session_id));
  BM_CO_CHECK(files::check_delete_path(path));
  auto fs = files::remote_fs(std::move(session));
  BM_CO_CHECK(co_await fs->remove(path, recursive));
  co_return json(nullptr);
}

}  // namespace brackmoor
