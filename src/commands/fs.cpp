// The small file commands of the page: fs_list, fs_home, fs_mkdir, fs_rename, fs_delete. Each looks
// its session up, then chooses once by whether the session has an SFTP client: SFTP requests when it
// does, shell command lines on the session's connection when it does not. A failing SFTP request is
// reported as it is, never retried the other way.
#include "commands/commands.hpp"
#include "files/sftp_fs.hpp"
#include "files/shell_fs.hpp"

namespace brackmoor {

CommandResult cmd_fs_list(Context& ctx) {
  BM_CO_TRY(auto session_id, ctx.args.text("sessionId"));
  BM_CO_TRY(auto path, ctx.args.text("path"));
  BM_CO_TRY(auto session, co_await get_session(ctx.state(), session_id));
  outcome<files::DirListing> listing = failure{};
  if (session->sftp_client) listing = co_await files::sftp_list(*session->sftp_client, path);
  else listing = co_await files::shell_list(*session->ssh_handle, path);
  BM_CO_TRY(auto result, std::move(listing));
  co_return files::to_json(result);
}

CommandResult cmd_fs_home(Context& ctx) {
  BM_CO_TRY(auto session_id, ctx.args.text("sessionId"));
  BM_CO_TRY(auto session, co_await get_session(ctx.state(), session_id));
  outcome<std::string> home = failure{};
  if (session->sftp_client) home = co_await files::sftp_home(*session->sftp_client);
  else home = co_await files::shell_home(*session->ssh_handle);
  BM_CO_TRY(auto text, std::move(home));
  co_return json(std::move(text));
}

CommandResult cmd_fs_mkdir(Context& ctx) {
  BM_CO_TRY(auto session_id, ctx.args.text("sessionId"));
  BM_CO_TRY(auto path, ctx.args.text("path"));
  BM_CO_TRY(auto session, co_await get_session(ctx.state(), session_id));
  outcome<void> done;
  if (session->sftp_client) done = co_await files::sftp_mkdir(*session->sftp_client, path);
  else done = co_await files::shell_mkdir(*session->ssh_handle, path);
  BM_CO_CHECK(std::move(done));
  co_return json(nullptr);
}

CommandResult cmd_fs_rename(Context& ctx) {
  BM_CO_TRY(auto session_id, ctx.args.text("sessionId"));
  BM_CO_TRY(auto from, ctx.args.text("from"));
  BM_CO_TRY(auto to, ctx.args.text("to"));
  BM_CO_TRY(auto session, co_await get_session(ctx.state(), session_id));
  outcome<void> done;
  if (session->sftp_client) done = co_await files::sftp_rename(*session->sftp_client, from, to);
  else done = co_await files::shell_rename(*session->ssh_handle, from, to);
  BM_CO_CHECK(std::move(done));
  co_return json(nullptr);
}

CommandResult cmd_fs_delete(Context& ctx) {
  BM_CO_TRY(auto session_id, ctx.args.text("sessionId"));
  BM_CO_TRY(auto path, ctx.args.text("path"));
  BM_CO_TRY(auto recursive, ctx.args.boolean("recursive"));
  // The session first, so an unknown one is reported even for a path that would be refused.
  BM_CO_TRY(auto session, co_await get_session(ctx.state(), session_id));
  BM_CO_CHECK(files::check_delete_path(path));
  outcome<void> done;
  if (session->sftp_client) done = co_await files::sftp_delete(*session->sftp_client, path, recursive);
  else done = co_await files::shell_delete(*session->ssh_handle, path, recursive);
  BM_CO_CHECK(std::move(done));
  co_return json(nullptr);
}

}  // namespace brackmoor
