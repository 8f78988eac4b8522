/*
 * Moves folder trees as tar streams between the local disk and servers, or with a single `cp -a`
 * when source and destination are the same server. Each transfer first splits its paths into one
 * parent and a list of names; the parent becomes tar's working folder and the names its members. A
 * size estimate then feeds the progress sink, and the stream is unpacked into a staging folder.
 * That folder is settled in every case once the stream has ended: its items are moved into place
 * on success, or it is removed on failure.
 */
#include "files/tree.hpp"
#include "base/utf8.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <sstream>

#include <dirent.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "base/chunks.hpp"
#include "base/quote.hpp"
#include "files/tree_staging.hpp"
#include "pipe/tar_filter.hpp"
#include "base/runtime.hpp"
#include "ssh/exec.hpp"

namespace brackmoor::files {

using boost::asio::awaitable;

// Works on the text alone. "/srv/a/" gives parent "/srv" and name "a", and "/a" gives parent "/".
// A path without a slash fails, as does "/" itself, which is empty once its trailing slashes are
// gone. Parents are compared as strings, so "/srv/a" and "/srv//b" count as having different ones.
outcome<SplitPaths> split_common_parent(const std::vector<std::string>& paths) {
  if (paths.empty()) return fail("no paths");
  SplitPaths split;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    std::string p = paths[i];
    while (!p.empty() && p.back() == '/') p.pop_back();
    auto slash = p.rfind('/');
    if (slash == std::string::npos) return fail("bad path " + p);
    std::string parent = slash == 0 ? "/" : p.substr(0, slash);
    if (i == 0) split.parent = parent;
    else if (parent != split.parent) return fail("paths must share one parent folder");
    split.names.push_back(p.substr(slash + 1));
  }
  return split;
}

// With `-C` the archive holds bare item names rather than full paths, which is what the extract
// command's member list and the TarFilter are given to match. The `--` keeps a name that begins
// with a dash from being read as an option.
std::string tar_create_command(const std::string& parent, const std::vector<std::string>& names) {
  std::string cmd = "tar -cf - -C " + shell_quote(parent) + " --";
  for (const auto& n : names) cmd += " " + shell_quote(n);
  return cmd;
}

// The names are literal member names: GNU tar matches member names on the command line without
// wildcards unless told otherwise.
std::string tar_extract_command(const std::string& dir, const std::vector<std::string>& names) {
  std::string cmd = "tar -xf - --no-same-owner -C " + shell_quote(dir) + " --";
  for (const auto& n : names) cmd += " " + shell_quote(n);
  return cmd;
}

// Takes no member list: in download_tree the TarFilter on the stream picks the items. `dir` is an
// argument of its own here, not part of a command line, hence no shell_quote.
pipe::LocalCommand local_tar_extract(const std::string& dir) {
  pipe::LocalCommand tar{"tar", {"-xf", "-", "--no-same-owner", "-C", dir}, {}};
  pipe::local_tar_env(tar);
  return tar;
}

// Serves progress only, so trouble lowers the estimate instead of failing the transfer. The exit
// status is not looked at: when du could read only some of the paths, the lines it did print still
// count.
awaitable<std::uint64_t> remote_du_total(ssh::Connection& connection, const std::vector<std::string>& paths) {
  std::string cmd = "du -sk --";
  for (const auto& p : paths) cmd += " " + shell_quote(p);
  auto output = co_await ssh::exec_collect(connection, cmd);
  if (!output) co_return 0;
  std::string text = utf8_lossy(std::string_view(reinterpret_cast<const char*>(output->out.data()), output->out.size()));
  std::uint64_t total = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string trimmed = trim_unicode_space(line);
    std::string_view field(trimmed);
    // Only the first column matters: "12\t/srv/a" yields "12", which adds 12 * 1024 = 12288 bytes.
    // Lines whose first column is not a plain number are skipped.
    field = field.substr(0, field.find_first_of(" \t\v\f"));
    // from_chars does not accept a leading plus sign, so one is taken off first.
    if (!field.empty() && field.front() == '+') field.remove_prefix(1);
    if (field.empty() || field.find_first_not_of("0123456789") != std::string_view::npos) continue;
    std::uint64_t kib = 0;
    auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), kib);
    // A number too large for 64 bits ends up here and its line is skipped.
    if (ec != std::errc() || end != field.data() + field.size()) continue;
    total += kib * 1024;
  }
  co_return total;
}

// Walks with an explicit stack, so a deep tree does not deepen the call stack. Folders add nothing
// themselves; only the entries in them that are not folders count.
std::uint64_t local_tree_size(const std::vector<std::string>& paths) {
  std::uint64_t total = 0;
  for (const auto& root : paths) {
    std::vector<std::string> stack{root};
    while (!stack.empty()) {
      std::string path = std::move(stack.back());
      stack.pop_back();
      struct stat st{};
      // c_str() would end at an embedded NUL and name a different file, so such a path is skipped.
      // lstat does not follow links, which keeps a link to a parent folder from sending the walk
      // round in circles.
      if (path.find('\0') != std::string::npos || ::lstat(path.c_str(), &st) != 0) continue;
      if (!S_ISDIR(st.st_mode)) {
        total += static_cast<std::uint64_t>(st.st_size);
        continue;
      }
      DIR* dir = ::opendir(path.c_str());
      if (!dir) continue;
      while (dirent* e = ::readdir(dir)) {
        std::string_view name(e->d_name);
        // Pushing these two would walk the same folder again without end, or climb out of the
        // tree.
        if (name == "." || name == "..") continue;
        stack.push_back(path + "/" + std::string(name));
      }
      ::closedir(dir);
    }
  }
  return total;
}

// GCC 12 reports asio's own coroutine frame allocator as mismatched in the transfers below, which
// hand temporaries to a coroutine inside co_await; a false positive.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

// A command on the destination server that must succeed; its failure is the destination's.
awaitable<outcome<void>> run_on_destination(ssh::Connection& connection, const std::string& command) {
  // An error from exec_collect is passed on as it is; the "destination: " prefix goes only on what
  // exec_output_text makes of a command that was run.
  BM_CO_TRY(auto output, co_await ssh::exec_collect(connection, command));
  auto text = ssh::exec_output_text(std::move(output));
  if (!text) co_return fail("destination: " + text.error());
  co_return outcome<void>{};
}

// A stream unpacked on a server as a download is unpacked here: into a staging folder made inside
// `dir` first, moved into place by one command there once the whole stream has succeeded, and
// removed otherwise, after the unpacking tar has ended. So nothing in `dir` changes unless everything
// arrived, and nothing already there (a link above all) is ever written through, whichever tar the
// server has.
awaitable<outcome<void>> stream_to_server(pipe::PipeEnd source, const Session& dst, const std::string& dir,
                                          const std::vector<std::string>& names, ProgressFn sink,
                                          std::shared_ptr<pipe::StreamFilter> filter) {
  // Refused before any command reaches the server; the text reads "destination: : No such file or
  // directory".
  if (dir.empty()) co_return fail(fmt::format("destination: {}: {}", dir, std::strerror(ENOENT)));
  const std::string staging = remote_staging_path(dir);
  BM_CO_CHECK(co_await run_on_destination(*dst.connection, remote_make_staging_command(staging)));
  pipe::PipeEnd destination = pipe::RemoteCommand{dst.connection, tar_extract_command(staging, names)};
  auto streamed = co_await pipe::pipe_streams(std::move(source), std::move(destination), std::move(sink), filter);
  // After a failed stream the list of names is empty, so the command has nothing to move and only
  // clears the staging folder away.
  const std::string settle = remote_place_command(staging, dir, streamed ? names : std::vector<std::string>{});
  auto settled = co_await run_on_destination(*dst.connection, settle);
  // Checked only after settling, as returning earlier would leave the staging folder on the
  // server. When both failed, the stream's error is the one reported.
  BM_CO_CHECK(std::move(streamed));
  co_return settled;
}

}  // namespace

// The target folder must exist before the staging folder can be made inside it. Work on the local
// file system runs on the blocking pool, so the coroutine's own thread is not held up by the disk.
awaitable<outcome<void>> download_tree(boost::asio::thread_pool& pool, const Session& session,
                                       const std::vector<std::string>& remotes, const std::string& local_dir,
                                       std::shared_ptr<Channel> progress) {
  BM_CO_TRY(auto split, split_common_parent(remotes));
  auto make_dir = [local_dir]() -> outcome<void> {
    std::error_code ec;
    std::filesystem::create_directories(local_dir, ec);
    if (ec) return fail(fmt::format("{}: {}", local_dir, ec.message()));
    return outcome<void>{};
  };
  BM_CO_CHECK(co_await on_blocking_pool(pool, std::move(make_dir)));
  std::uint64_t total = co_await remote_du_total(*session.connection, remotes);
  auto make_staging = [local_dir] { return make_staging_folder(local_dir); };
  // Made last among the preparations: from here to the settling step there is no early return, so
  // the folder is not left behind by a failed check.
  BM_CO_TRY(auto staging, co_await on_blocking_pool(pool, std::move(make_staging)));
  // Named first: GCC 12 destroys temporaries handed to a coroutine inside co_await twice.
  pipe::PipeEnd source = pipe::RemoteCommand{session.connection, tar_create_command(split.parent, split.names)};
  pipe::PipeEnd destination = local_tar_extract(staging);
  auto sink = progress_sink(progress, total);
  auto filter = std::make_shared<pipe::TarFilter>(split.names);
  auto streamed = co_await pipe::pipe_streams(std::move(source), std::move(destination), std::move(sink), filter);
  // Takes the outcome as a plain bool, since `streamed` itself is still needed below for its
  // error. The failure branch returns success because that error is reported by the check on
  // `streamed`.
  auto settle = [ok = streamed.ok(), staging, local_dir, names = split.names]() -> outcome<void> {
    if (ok) return place_staged_items(staging, local_dir, names);
    remove_staging_folder(staging);
    return outcome<void>{};
  };
  auto placed = co_await on_blocking_pool(pool, std::move(settle));
  BM_CO_CHECK(std::move(streamed));
  co_return placed;
}

// The local walk runs on the blocking pool as it may visit many files. Its sum covers file
// contents only, not tar's headers and padding, so it is an estimate of the stream's length.
awaitable<outcome<void>> upload_tree(boost::asio::thread_pool& pool, const Session& session,
                                     const std::vector<std::string>& locals, const std::string& remote_dir,
                                     std::shared_ptr<Channel> progress) {
  BM_CO_TRY(auto split, split_common_parent(locals));
  auto walk = [locals]() -> std::uint64_t { return local_tree_size(locals); };
  std::uint64_t total = co_await on_blocking_pool(pool, std::move(walk));
  pipe::LocalCommand tar{"tar", {"-cf", "-", "--no-xattrs", "-C", split.parent, "--"}, {}};
  for (auto& n : split.names) tar.args.push_back(n);
  pipe::local_tar_env(tar);
  pipe::PipeEnd source = std::move(tar);
  auto sink = progress_sink(progress, total);
  // No filter is passed: this archive is made by the local tar, not by a server.
  co_return co_await stream_to_server(std::move(source), session, remote_dir, split.names, std::move(sink), nullptr);
}

awaitable<outcome<void>> copy_tree(const Session& src, const std::vector<std::string>& paths, const Session& dst,
                                   const std::string& dst_dir, std::shared_ptr<Channel> progress) {
  // Split before the branch, so paths with different parents are refused for a copy within one
  // server too, although `cp` is given the full paths.
  BM_CO_TRY(auto split, split_common_parent(paths));
  if (src.server_id == dst.server_id) {
    std::string target = dst_dir;
    while (!target.empty() && target.back() == '/') target.pop_back();
    std::string cmd = "cp -a --";
    for (const auto& p : paths) cmd += " " + shell_quote(p);
    // The slash makes cp take the target as a folder, so a single file is not written under the
    // target's own name. Existing slashes are stripped first: "/srv/b//" becomes "/srv/b/", and
    // "/" becomes empty and then "/" again.
    cmd += " " + shell_quote(target) + "/";
    // Only the outcome counts: what cp prints is kept up to the bound, the copy runs to its end.
    BM_CO_TRY(auto output, co_await ssh::exec_collect(*dst.connection, cmd, ssh::kExecOutputKept,
                                                      ssh::PastLimit::drop));
    BM_CO_TRY(auto text, ssh::exec_output_text(std::move(output)));
    (void)text;
    // cp reports no byte counts, so its success is shown as one step of one.
    if (progress) (void)send_progress(*progress, 1, 1);
    co_return outcome<void>{};
  }
  std::uint64_t total = co_await remote_du_total(*src.connection, paths);
  pipe::PipeEnd source = pipe::RemoteCommand{src.connection, tar_create_command(split.parent, split.names)};
  auto sink = progress_sink(progress, total);
  // The filter, the unpacking tar's member list and the final placing all work from `split.names`;
  // they must stay the same list, or items would be dropped on the way or missing when placed.
  auto filter = std::make_shared<pipe::TarFilter>(split.names);
  co_return co_await stream_to_server(std::move(source), dst, dst_dir, split.names, std::move(sink), filter);
}
#pragma GCC diagnostic pop

}  // namespace brackmoor::files
