// The small file commands of the page: fs_list, fs_home, fs_mkdir, fs_rename, fs_delete. Each looks
// its session up and hands the operation to the session's files (files/remote_fs): SFTP requests or
// shell command lines on its connection.
#include "base/heap.hpp"
#include "base/raw_json.hpp"
#include "commands/commands.hpp"
#include "files/remote_fs.hpp"
#include "files/sftp_fs.hpp"

namespace brackmoor {

namespace {
// Entries past which a listing's leftovers are given back to the system at once.
constexpr std::size_t kLargeListing = 10'000;
}  // namespace

CommandResult cmd_fs_list(Context& ctx) {
  BM_CO_TRY(auto session_id, ctx.args.text("sessionId"));
  BM_CO_TRY(auto path, ctx.args.text("path"));
  BM_CO_TRY(auto session, co_await get_session(ctx.state(), session_id));
  auto fs = files::remote_fs(std::move(session));
  BM_CO_TRY(auto result, co_await fs->list(path));
  bool large = result.size() > kLargeListing;
  json answer = raw_json(result.take_text());
  // What the server's answers took on the way is free now; a large folder's would otherwise stay
  // with the process (the text itself is mapped apart and goes back once the page has it).
  if (large) give_back_free_memory();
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
