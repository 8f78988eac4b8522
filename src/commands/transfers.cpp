// fs_download and fs_upload: one file between the local disk and a session (files/transfer).
#include <cerrno>
#include <cstring>

#include <sys/stat.h>

#include <fmt/format.h>

#include "commands/commands.hpp"
#include "files/transfer.hpp"

namespace brackmoor {

// Both transfers find the session before any file work, await the whole copy and answer null; a
// failure at any step ends the command with that error. The download hands over the bare progress
// channel, while the upload measures the local file first and wraps the channel in a sink that
// knows the total.
CommandResult cmd_fs_download(Context& ctx) {
  BM_CO_TRY(auto session_id, ctx.args.text("sessionId"));
  BM_CO_TRY(auto remote, ctx.args.text("remote"));
  BM_CO_TRY(auto local, ctx.args.text("local"));
  BM_CO_TRY(auto progress, ctx.args.channel("onProgress"));
  BM_CO_TRY(auto session, co_await get_session(ctx.state(), session_id));
  BM_CO_CHECK(co_await files::download_file(ctx.runtime().blocking(), *session, remote, local, progress));
  co_return json(nullptr);
}

CommandResult cmd_fs_upload(Context& ctx) {
  BM_CO_TRY(auto session_id, ctx.args.text("sessionId"));
  BM_CO_TRY(auto local, ctx.args.text("local"));
  BM_CO_TRY(auto remote, ctx.args.text("remote"));
  BM_CO_TRY(auto progress, ctx.args.channel("onProgress"));
  BM_CO_TRY(auto session, co_await get_session(ctx.state(), session_id));
  // A stat can block on a slow disk, so it runs on the blocking pool. A missing file ends the
  // command here, before the upload starts.
  auto stat_job = [local]() -> outcome<std::uint64_t> {
    struct stat st{};
    if (::stat(local.c_str(), &st) != 0) return fail(fmt::format("{}: {}", local, std::strerror(errno)));
    return static_cast<std::uint64_t>(st.st_size);
  };
  BM_CO_TRY(std::uint64_t size, co_await on_blocking_pool(ctx.runtime().blocking(), std::move(stat_job)));
  BM_CO_CHECK(co_await files::upload_file(ctx.runtime().blocking(), *session, local, remote,
                                          progress_sink(progress, size)));
  co_return json(nullptr);
}

}  // namespace brackmoor
