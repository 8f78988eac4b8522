#include "files/sftp_fs.hpp"
#include "base/utf8.hpp"
#include "ssh/exec.hpp"

#include <utility>

#include <fmt/format.h>

namespace brackmoor::files {

using boost::asio::awaitable;

namespace {

// Paths the page sent are UTF-8 already; child paths of a recursive delete may carry server bytes.
failure path_failure(const std::string& path, const std::string& text) {
  return fail(utf8_lossy(path) + ": " + text);
}

}  // namespace

std::string listing_too_large(std::size_t limit) {
  return "Limit exceeded: listing larger than " + ssh::size_text(limit);
}

awaitable<outcome<DirListing>> sftp_list(sftp::Client& client, const std::string& path, std::size_t limit) {
  DirListing listing(path, "sftp");
  // Each entry goes into the answer's text as its batch comes: nothing else of it is kept.
  sftp::Client::EntrySink take = [&listing, limit](sftp::NameEntry&& n) -> outcome<void> {
    auto e = sftp_list_entry(n.name, n.attrs);
    if (e && !listing.add(*e, limit)) return fail(listing_too_large(limit));
    return {};
  };
  auto read = co_await client.read_dir(path, take);
  if (!read) co_return path_failure(path, read.error());
  co_return listing;
}

awaitable<outcome<std::string>> sftp_home(sftp::Client& client) {
  BM_CO_TRY(auto home, co_await client.realpath("."));
  co_return utf8_lossy(home);
}

awaitable<outcome<void>> sftp_mkdir(sftp::Client& client, const std::string& path) {
  auto r = co_await client.mkdir(path);
  if (!r) co_return path_failure(path, r.error());
  co_return r;
}

awaitable<outcome<void>> sftp_rename(sftp::Client& client, const std::string& from, const std::string& to) {
  auto r = co_await client.rename(from, to);
  if (!r) co_return path_failure(from, r.error());
  co_return r;
}

outcome<void> check_delete_path(const std::string& path) {
  if (path.find_first_not_of('/') == std::string::npos) return fail("refusing to delete /");
  return {};
}

awaitable<outcome<void>> sftp_delete(sftp::Client& client, const std::string& path, bool recursive) {
  BM_CO_CHECK(check_delete_path(path));
  if (recursive) co_return co_await sftp_remove_tree(client, path);
  auto attrs = co_await client.lstat(path);
  if (!attrs) co_return path_failure(path, attrs.error());
  // Two statements, not a conditional expression: GCC 12 miscompiles co_await inside ?:.
  outcome<void> r;
  if (attrs->is_dir()) r = co_await client.rmdir(path);
  else r = co_await client.remove(path);
  if (!r) co_return path_failure(path, r.error());
  co_return r;
}

namespace {

// Removes everything in the folder `path` (which an lstat has just found to be a real folder), then
// the folder. `depth` counts the levels below the folder the delete was asked for.
awaitable<outcome<void>> remove_folder(sftp::Client& client, const std::string& path, int depth) {
  if (depth > kMaxDeleteDepth)
    co_return path_failure(path, fmt::format("folder tree deeper than {} levels", kMaxDeleteDepth));
  // Only the names are kept: a large folder costs its names, not its entries.
  std::vector<std::string> names;
  sftp::Client::EntrySink take = [&names](sftp::NameEntry&& n) -> outcome<void> {
    names.push_back(std::move(n.name));
    return {};
  };
  auto read = co_await client.read_dir(path, take);
  // A folder that cannot be read reads as the client's text; one without end names its path, as the
  // walk's other bounds do.
  if (!read && read.error() == sftp::kTooManyEntries) co_return path_failure(path, read.error());
  if (!read) co_return fail(read.error());
  // The folder may have been swapped for a link while it was listed; then what was listed lies
  // elsewhere, and nothing of it may be touched.
  auto again = co_await client.lstat(path);
  if (!again) co_return path_failure(path, again.error());
  if (!again->is_dir()) co_return path_failure(path, "replaced while being deleted");

  std::string prefix = path.substr(0, path.find_last_not_of('/') + 1) + "/";
  for (const auto& name : names) {
    // An empty name would lead back to this folder and a name with "/" elsewhere: both skipped.
    if (!usable_name(name)) continue;
    std::string child = prefix + name;
    if (child.size() > kMaxDeletePath)
      co_return path_failure(child, fmt::format("path longer than {} bytes", kMaxDeletePath));
    // Looked at right before it is entered: a link (to a folder or not) is removed, never followed.
    auto attrs = co_await client.lstat(child);
    if (!attrs) co_return path_failure(child, attrs.error());
    if (attrs->is_dir()) {
      BM_CO_CHECK(co_await remove_folder(client, child, depth + 1));
      continue;
    }
    auto removed = co_await client.remove(child);
    if (!removed) co_return path_failure(child, removed.error());
  }
  auto r = co_await client.rmdir(path);
  if (!r) co_return path_failure(path, r.error());
  co_return r;
}

}  // namespace

awaitable<outcome<void>> sftp_remove_tree(sftp::Client& client, const std::string& path) {
  auto attrs = co_await client.lstat(path);
  if (!attrs) co_return path_failure(path, attrs.error());
  if (attrs->is_dir()) co_return co_await remove_folder(client, path, 0);
  auto r = co_await client.remove(path);
  if (!r) co_return path_failure(path, r.error());
  co_return r;
}

}  // namespace brackmoor::files
