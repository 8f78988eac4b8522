#include "lib.hpp"

#include <array>
#include <exception>
#include <string_view>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "files/local.hpp"
#include "ssh/auth.hpp"
#include "ssh/connection.hpp"

namespace brackmoor {

namespace {

using CommandFn = CommandResult (*)(Context&);

constexpr std::array<std::pair<std::string_view, CommandFn>, 23> kTaskCommands{{
    {"ssh_connect", cmd_ssh_connect},
    {"ssh_disconnect", cmd_ssh_disconnect},
    {"ssh_exec", cmd_ssh_exec},
    {"shell_open", cmd_shell_open},
    {"shell_write", cmd_shell_write},
    {"shell_resize", cmd_shell_resize},
    {"shell_close", cmd_shell_close},
    {"servers_list", cmd_servers_list},
    {"servers_save", cmd_servers_save},
    {"servers_delete", cmd_servers_delete},
    {"server_status", cmd_server_status},
    {"fs_list", cmd_fs_list},
    {"fs_home", cmd_fs_home},
    {"fs_mkdir", cmd_fs_mkdir},
    {"fs_rename", cmd_fs_rename},
    {"fs_delete", cmd_fs_delete},
    {"fs_copy", cmd_fs_copy},
    {"fs_upload", cmd_fs_upload},
    {"fs_upload_tree", cmd_fs_upload_tree},
    {"fs_download", cmd_fs_download},
    {"fs_download_tree", cmd_fs_download_tree},
    {"fs_open", cmd_fs_open},
    {"fs_edit", cmd_fs_edit},
}};

CommandFn find_task_command(std::string_view name) {
  for (const auto& [n, fn] : kTaskCommands)
    if (n == name) return fn;
  return nullptr;
}

}  // namespace

Backend::Backend(Host& host, unsigned workers)
    : host_(host), runtime_(workers), servers_(host, runtime_.blocking()), ordered_(asio::make_strand(runtime_.io())) {}

Backend::~Backend() {
  // No command runs from here on; then every connection ends, and what waited on one (a channel's
  // reader, a request) is completed on the stopped io_context.
  runtime_.stop();
  ssh::abort_connects();
  ssh::Connection::shutdown_all();
  // The sessions' SFTP clients hold timers of the runtime's io_context, which goes before the state
  // does: the sessions go now, while it is still there.
  state_.sessions.clear();
  // What those endings woke runs to its end here, on this thread: readers see their channel closed
  // and fail their clients' requests, and the commands waiting on them answer. Nothing is left
  // suspended in a cycle of frames, clients and channels that no one could free. What waits on a
  // timer or on the stopped blocking pool is not ready, and goes with the runtime.
  runtime_.io().restart();
  runtime_.io().poll();
}

bool Backend::dispatch(Call call) {
  if (call.name == "local_is_dir") {
    Args args(call.name, std::move(call.payload), std::move(call.channels));
    auto paths = args.texts("paths");
    if (!paths) {
      call.answer(std::move(paths).take_failure());
      return true;
    }
    call.answer(files::local_is_dir(*paths));
    return true;
  }

  CommandFn fn = find_task_command(call.name);
  if (!fn) return false;

  auto ctx = std::make_shared<Context>(Context{Services{state_, runtime_, host_, servers_}, Args(call.name, std::move(call.payload), std::move(call.channels))});
  auto task = [ctx, fn, answer = std::move(call.answer)]() -> boost::asio::awaitable<void> {
    outcome<json> result = fail("internal error");
    try {
      result = co_await fn(*ctx);
    } catch (const std::exception& e) {
      // A bug, not an expected failure: the page still gets an answer.
      result = fail(std::string("internal error: ") + e.what());
    }
    answer(std::move(result));
  };
  if (call.name == "shell_write") boost::asio::co_spawn(ordered_, std::move(task), boost::asio::detached);
  else boost::asio::co_spawn(runtime_.executor(), std::move(task), boost::asio::detached);
  return true;
}

}  // namespace brackmoor
