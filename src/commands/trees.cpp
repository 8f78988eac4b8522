// fs_download_tree, fs_upload_tree and fs_copy: folder trees and copies (files/tree).
#include "commands/commands.hpp"
#include "files/tree.hpp"

// GCC 12 reports asio's own coroutine frame allocator as mismatched in the commands below, which
// hand temporaries to a coroutine inside co_await; a false positive.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace brackmoor {

CommandResult cmd_fs_download_tree(Context& ctx) {
  BM_CO_TRY(auto session_id, ctx.args.text("sessionId"));
  BM_CO_TRY(auto remotes, ctx.args.texts("remotes"));
  BM_CO_TRY(auto local_dir, ctx.args.text("localDir"));
  BM_CO_TRY(auto progress, ctx.args.channel("onProgress"));
  BM_CO_TRY(auto session, co_await get_session(ctx.state(), session_id));
  BM_CO_CHECK(co_await files::download_tree(ctx.runtime().blocking(), *session, remotes, local_dir, progress));
  co_return json(nullptr);
}

CommandResult cmd_fs_upload_tree(Context& ctx) {
  BM_CO_TRY(auto session_id, ctx.args.text("sessionId"));
  BM_CO_TRY(auto locals, ctx.args.texts("locals"));
  BM_CO_TRY(auto remote_dir, ctx.args.text("remoteDir"));
  BM_CO_TRY(auto progress, ctx.args.channel("onProgress"));
  BM_CO_TRY(auto session, co_await get_session(ctx.state(), session_id));
  BM_CO_CHECK(co_await files::upload_tree(ctx.runtime().blocking(), *session, locals, remote_dir, progress));
  co_return json(nullptr);
}

CommandResult cmd_fs_copy(Context& ctx) {
  BM_CO_TRY(auto src_id, ctx.args.text("srcSession"));
  BM_CO_TRY(auto src_paths, ctx.args.texts("srcPaths"));
  BM_CO_TRY(auto dst_id, ctx.args.text("dstSession"));
  BM_CO_TRY(auto dst_dir, ctx.args.text("dstDir"));
  BM_CO_TRY(auto progress, ctx.args.channel("onProgress"));
  // The paths are judged before either session is looked up.
  BM_CO_TRY(auto split, files::split_common_parent(src_paths));
  (void)split;
  BM_CO_TRY(auto src, co_await get_session(ctx.state(), src_id));
  BM_CO_TRY(auto dst, co_await get_session(ctx.state(), dst_id));
  BM_CO_CHECK(co_await files::copy_tree(*src, src_paths, *dst, dst_dir, progress));
  co_return json(nullptr);
}

}  // namespace brackmoor
