// `fs_open` and `fs_edit`: a remote file downloaded into the private temporary folder and opened with
// the default application; for editing, a watcher task then uploads the copy after every save
// (once its size and time have rested for a tick) and announces each attempt with `edit-synced`.
#include <chrono>
#include <filesystem>
#include <optional>

#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "commands/commands.hpp"
#include "base/utf8.hpp"
#include "base/quote.hpp"
#include "files/transfer.hpp"
#include "platform/opener.hpp"
#include "platform/temp_dir.hpp"
#include "base/runtime.hpp"
#include "ssh/exec.hpp"
#include "base/ids.hpp"

namespace brackmoor {

namespace {

namespace fs = std::filesystem;
using boost::asio::awaitable;

struct SyncStamp {
  std::int64_t sec;
  std::int64_t nsec;
  std::int64_t size;
  bool operator==(const SyncStamp&) const = default;
};

std::optional<SyncStamp> stamp(const fs::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return SyncStamp{st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_size};
}

awaitable<void> edit_sync_task(Services app, fs::path local, std::string session_id, std::string remote) {
  auto synced = stamp(local);
  auto seen = stamp(local);
  boost::asio::steady_timer tick(co_await boost::asio::this_coro::executor);
  for (;;) {
    tick.expires_after(std::chrono::seconds(1));
    co_await tick.async_wait(boost::asio::use_awaitable);
    auto session = co_await get_session(app.state, session_id);
    if (!session) co_return;
    auto cur = stamp(local);
    if (cur && seen && *cur == *seen && (!synced || *cur != *synced)) {
      synced = cur;
      ProgressFn no_progress = [](std::uint64_t) {};
      auto uploaded = co_await files::upload_file(app.runtime.blocking(), **session, local.string(), remote,
                                                  std::move(no_progress));
      json payload = json::object();
      payload["error"] = uploaded ? json(nullptr) : json(uploaded.error());
      payload["remote"] = remote;
      app.host.emit("edit-synced", payload);
    }
    seen = cur;
  }
}

// Downloads `remote` into `folder` and opens it; answers the local path.
awaitable<outcome<fs::path>> fetch_and_open(Context& ctx, const Session& session, const fs::path& folder,
                                            const std::string& remote) {
  auto make = [folder]() -> outcome<void> {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(ec.message());
    return outcome<void>{};
  };
  BM_CO_CHECK(co_await on_blocking_pool(ctx.runtime().blocking(), std::move(make)));
  BM_CO_TRY(auto name, remote_basename(remote));
  fs::path local = folder / name;
  BM_CO_CHECK(co_await files::download_file(ctx.runtime().blocking(), session, remote, local.string(), nullptr));
  BM_CO_CHECK(co_await platform::open_with_default_app(local.string()));
  co_return local;
}

json path_answer(const fs::path& p) { return json(utf8_lossy(p.string())); }

}  // namespace

CommandResult cmd_fs_open(Context& ctx) {
  BM_CO_TRY(auto session_id, ctx.args.text("sessionId"));
  BM_CO_TRY(auto remote, ctx.args.text("remote"));
  BM_CO_TRY(auto session, co_await get_session(ctx.state(), session_id));
  BM_CO_TRY(auto temp, platform::private_temp_dir());
  BM_CO_TRY(auto local, co_await fetch_and_open(ctx, *session, temp / session_id, remote));
  co_return path_answer(local);
}

CommandResult cmd_fs_edit(Context& ctx) {
  BM_CO_TRY(auto session_id, ctx.args.text("sessionId"));
  BM_CO_TRY(auto remote, ctx.args.text("remote"));
  BM_CO_TRY(auto session, co_await get_session(ctx.state(), session_id));
  BM_CO_TRY(auto temp, platform::private_temp_dir());
  BM_CO_TRY(auto local, co_await fetch_and_open(ctx, *session, temp / "edit" / new_id(), remote));
  boost::asio::co_spawn(ctx.runtime().executor(), edit_sync_task(ctx.services, local, session_id, remote),
                        boost::asio::detached);
  co_return path_answer(local);
}

}  // namespace brackmoor
