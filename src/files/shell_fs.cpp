#include "files/shell_fs.hpp"
#include "base/utf8.hpp"

#include <chrono>
#include <string_view>

#include <fmt/format.h>

#include "base/quote.hpp"
#include "files/sftp_fs.hpp"
#include "ls_parse/ls_parse.hpp"
#include "ssh/exec.hpp"

namespace brackmoor::files {

using boost::asio::awaitable;

// Command lines are named before they are awaited: GCC 12 mishandles temporaries inside co_await.

namespace {

// One command line whose output does not matter: success or its message.
awaitable<outcome<void>> run(ssh::Connection& connection, const std::string& command) {
  BM_CO_TRY(auto output, co_await ssh::exec_collect(connection, command, ssh::kExecOutputKept, ssh::PastLimit::drop));
  BM_CO_TRY(auto text, ssh::exec_output_text(std::move(output)));
  (void)text;
  co_return outcome<void>{};
}

std::int64_t unix_now() {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return secs.count() < 0 ? 0 : secs.count();
}

}  // namespace

awaitable<outcome<DirListing>> shell_list(ssh::Connection& connection, const std::string& path) {
  // The trailing slash makes ls list the contents of a link to a folder, not the link itself.
  std::string listed = !path.empty() && path.back() == '/' ? path : path + "/";
  const std::string command = kShellListCommand + shell_quote(listed);
  auto collected = co_await ssh::exec_collect(connection, command, kShellListKept);
  if (!collected && collected.error() == ssh::output_too_large(command, kShellListKept))
    co_return fail(fmt::format("{}: listing larger than {}", path, ssh::size_text(kShellListKept)));
  BM_CO_TRY(auto output, std::move(collected));
  if (output.exit_status != 0u && output.out.empty()) {
    auto message = ssh::exec_output_text(std::move(output));
    co_return std::move(message).take_failure();
  }
  // A folder ls could read only in part still shows what it printed; stderr is then ignored.
  std::string text = utf8_lossy(std::string_view(reinterpret_cast<const char*>(output.out.data()), output.out.size()));
  DirListing listing(path, "shell");
  for (const auto& e : ls_parse::parse_ls_lines(text, unix_now()))
    if (!listing.add(e)) co_return fail(path + ": " + listing_too_large(kListingKept));
  co_return listing;
}

awaitable<outcome<std::string>> shell_home(ssh::Connection& connection) {
  const std::string command = "printf %s \"$HOME\"";
  BM_CO_TRY(auto output, co_await ssh::exec_collect(connection, command));
  co_return ssh::exec_output_text(std::move(output));
}

awaitable<outcome<void>> shell_mkdir(ssh::Connection& connection, const std::string& path) {
  const std::string command = "mkdir -p -- " + shell_quote(path);
  co_return co_await run(connection, command);
}

awaitable<outcome<void>> shell_rename(ssh::Connection& connection, const std::string& from, const std::string& to) {
  const std::string command = "mv -f -- " + shell_quote(from) + " " + shell_quote(to);
  co_return co_await run(connection, command);
}

awaitable<outcome<void>> shell_delete(ssh::Connection& connection, const std::string& path, bool recursive) {
  BM_CO_CHECK(check_delete_path(path));
  const std::string q = shell_quote(path);
  const std::string command =
      recursive ? "rm -rf -- " + q : fmt::format("if [ -d {0} ] && [ ! -L {0} ]; then rmdir -- {0}; else rm -f -- {0}; fi", q);
  co_return co_await run(connection, command);
}

}  // namespace brackmoor::files
