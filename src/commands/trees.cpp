// fs_download_tree, fs_upload_tree and fs_copy: folder trees as tar streams through the stream pipe,
// a copy within one server as one `cp -a` there (files/tree, files/tree_staging, pipe/).
#include <filesystem>

#include <fmt/format.h>

#include "base/chunks.hpp"
#include "base/quote.hpp"
#include "base/runtime.hpp"
#include "commands/commands.hpp"
#include "files/tree.hpp"
#include "files/tree_staging.hpp"
#include "pipe/tar_filter.hpp"
#include "ssh/exec.hpp"

// GCC 12 reports asio's own coroutine frame allocator as mismatched in the commands below, which
// hand temporaries to a coroutine inside co_await; a false positive.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace brackmoor {

// The tree commands split the chosen paths into one parent and the names below it, learn a total
// for the progress, and join a tar that writes to a tar that extracts. The download unpacks into a
// staging folder and places the items only after the whole stream succeeded; the upload and the
// copy between servers extract straight into the target folder.
CommandResult cmd_fs_download_tree(Context& ctx) {
  BM_CO_TRY(auto session_id, ctx.args.text("sessionId"));
  BM_CO_TRY(auto remotes, ctx.args.texts("remotes"));
  BM_CO_TRY(auto local_dir, ctx.args.text("localDir"));
  BM_CO_TRY(auto progress, ctx.args.channel("onProgress"));
  BM_CO_TRY(auto session, co_await get_session(ctx.state(), session_id));
  BM_CO_TRY(auto split, files::split_common_parent(remotes));
  // Runs before the staging folder is made from the same path. A folder that already exists is no
  // error, and the error_code form turns a failure into an outcome instead of an exception.
  auto make_dir = [local_dir]() -> outcome<void> {
    std::error_code ec;
    std::filesystem::create_directories(local_dir, ec);
    if (ec) return fail(fmt::format("{}: {}", local_dir, ec.message()));
    return outcome<void>{};
  };
  BM_CO_CHECK(co_await on_blocking_pool(ctx.runtime().blocking(), std::move(make_dir)));
  // A plain number that only feeds the progress sink, so measuring has no error path that could
  // end the download.
  std::uint64_t total = co_await files::remote_du_total(*session->connection, remotes);
  auto make_staging = [local_dir] { return files::make_staging_folder(local_dir); };
  BM_CO_TRY(auto staging, co_await on_blocking_pool(ctx.runtime().blocking(), std::move(make_staging)));
  // Named first: GCC 12 destroys temporaries handed to a coroutine inside co_await twice.
  pipe::PipeEnd source = pipe::RemoteCommand{session->connection, files::tar_create_command(split.parent, split.names)};
  pipe::PipeEnd destination = files::local_tar_extract(staging);
  auto sink = progress_sink(progress, total);
  // Streams whose archive is written by a server pass a filter built from the chosen names; the
  // upload, whose tar runs locally, passes none.
  auto filter = std::make_shared<pipe::TarFilter>(split.names);
  auto streamed = co_await pipe::pipe_streams(std::move(source), std::move(destination), std::move(sink), filter);
  // Runs after success and failure alike, so the stream's error must not be returned before it:
  // the staging folder would stay behind. The flag is read here, before streamed is moved from.
  auto settle = [ok = streamed.ok(), staging, local_dir, names = split.names]() -> outcome<void> {
    if (ok) return files::place_staged_items(staging, local_dir, names);
    files::remove_staging_folder(staging);
    return outcome<void>{};
  };
  auto placed = co_await on_blocking_pool(ctx.runtime().blocking(), std::move(settle));
  // The stream's error comes first. After a failed stream settle returns success, so placed
  // carries an error only when placing the items went wrong.
  BM_CO_CHECK(std::move(streamed));
  BM_CO_CHECK(std::move(placed));
  co_return json(nullptr);
}

CommandResult cmd_fs_upload_tree(Context& ctx) {
  BM_CO_TRY(auto session_id, ctx.args.text("sessionId"));
  BM_CO_TRY(auto locals, ctx.args.texts("locals"));
  BM_CO_TRY(auto remote_dir, ctx.args.text("remoteDir"));
  BM_CO_TRY(auto progress, ctx.args.channel("onProgress"));
  BM_CO_TRY(auto session, co_await get_session(ctx.state(), session_id));
  BM_CO_TRY(auto split, files::split_common_parent(locals));
  auto walk = [locals]() -> std::uint64_t { return files::local_tree_size(locals); };
  std::uint64_t total = co_await on_blocking_pool(ctx.runtime().blocking(), std::move(walk));
  // With parent /a and names x and y this runs tar -cf - --no-xattrs -C /a -- x y. The -- keeps a
  // name that starts with a dash from being read as an option.
  pipe::LocalCommand tar{"tar", {"-cf", "-", "--no-xattrs", "-C", split.parent, "--"}, {}};
  for (auto& n : split.names) tar.args.push_back(n);
  pipe::local_tar_env(tar);
  pipe::PipeEnd source = std::move(tar);
  pipe::PipeEnd destination = pipe::RemoteCommand{session->connection, files::tar_extract_command(remote_dir, split.names)};
  auto sink = progress_sink(progress, total);
  BM_CO_CHECK(co_await pipe::pipe_streams(std::move(source), std::move(destination), std::move(sink)));
  co_return json(nullptr);
}

CommandResult cmd_fs_copy(Context& ctx) {
  BM_CO_TRY(auto src_id, ctx.args.text("srcSession"));
  BM_CO_TRY(auto src_paths, ctx.args.texts("srcPaths"));
  BM_CO_TRY(auto dst_id, ctx.args.text("dstSession"));
  BM_CO_TRY(auto dst_dir, ctx.args.text("dstDir"));
  BM_CO_TRY(auto progress, ctx.args.channel("onProgress"));
  BM_CO_TRY(auto split, files::split_common_parent(src_paths));
  BM_CO_TRY(auto src, co_await get_session(ctx.state(), src_id));
  BM_CO_TRY(auto dst, co_await get_session(ctx.state(), dst_id));
  // The servers are compared, not the sessions: two sessions on one server also take the short
  // way, where no file data passes through this program.
  if (src->server_id == dst->server_id) {
    // Trailing slashes are cut and one is added back after the quoting, so /srv/data// ends as
    // /srv/data/ and a plain / survives as the root.
    std::string target = dst_dir;
    while (!target.empty() && target.back() == '/') target.pop_back();
    std::string cmd = "cp -a --";
    for (const auto& p : src_paths) cmd += " " + shell_quote(p);
    cmd += " " + shell_quote(target) + "/";
    // Only the outcome counts: what cp prints is kept up to the bound, the copy runs to its end.
    BM_CO_TRY(auto output, co_await ssh::exec_collect(*dst->connection, cmd, ssh::kExecOutputKept,
                                                      ssh::PastLimit::drop));
    // Called for its error alone, which ends the command before the progress is sent.
    BM_CO_TRY(auto text, ssh::exec_output_text(std::move(output)));
    (void)text;
    // The cp gives no running count, so the page gets a single step, 1 of 1, once the copy is
    // done.
    if (progress) (void)send_progress(*progress, 1, 1);
    co_return json(nullptr);
  }
  // Between two servers the total is measured at the source, and the archive flows from one
  // connection through this program into the other.
  std::uint64_t total = co_await files::remote_du_total(*src->connection, src_paths);
  pipe::PipeEnd source = pipe::RemoteCommand{src->connection, files::tar_create_command(split.parent, split.names)};
  pipe::PipeEnd destination = pipe::RemoteCommand{dst->connection, files::tar_extract_command(dst_dir, split.names)};
  auto sink = progress_sink(progress, total);
  auto filter = std::make_shared<pipe::TarFilter>(split.names);
  BM_CO_CHECK(co_await pipe::pipe_streams(std::move(source), std::move(destination), std::move(sink), filter));
  co_return json(nullptr);
}

}  // namespace brackmoor
