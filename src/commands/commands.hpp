// The 23 task commands, one coroutine each, one file per family (servers, sessions, shells, fs,
// transfers, trees, edit). A command reads its arguments, calls the model (servers/, files/, the
// protocols) and shapes the JSON answer. The dispatcher (src/lib.*) knows commands only through
// this header.
#pragma once

#include <chrono>

#include <boost/asio/awaitable.hpp>

#include "base/host.hpp"
#include "base/outcome.hpp"
#include "base/runtime.hpp"
#include "commands/args.hpp"
#include "servers/servers.hpp"
#include "servers/state.hpp"

namespace brackmoor {

// The backend's long-lived parts a command may reach; the Backend owns them.
struct Services {
  AppState& state;
  Runtime& runtime;
  Host& host;
  servers::ServersFile& servers;
};

// What a command's coroutine is given.
struct Context {
  Services services;
  Args args;

  AppState& state() { return services.state; }
  Runtime& runtime() { return services.runtime; }
  Host& host() { return services.host; }
  servers::ServersFile& servers() { return services.servers; }
};

using CommandResult = boost::asio::awaitable<outcome<json>>;

// How long fs_open and fs_edit wait for the desktop launcher before answering with it still running
// (2 s). For tests only: a launcher that a loaded machine starts slowly is then still waited for.
void set_launcher_grace(std::chrono::milliseconds grace);

CommandResult cmd_servers_list(Context&);
CommandResult cmd_servers_save(Context&);
CommandResult cmd_servers_delete(Context&);
CommandResult cmd_server_status(Context&);
CommandResult cmd_ssh_connect(Context&);
CommandResult cmd_ssh_disconnect(Context&);
CommandResult cmd_ssh_exec(Context&);
CommandResult cmd_shell_open(Context&);
CommandResult cmd_shell_write(Context&);
CommandResult cmd_shell_resize(Context&);
CommandResult cmd_shell_close(Context&);
CommandResult cmd_fs_list(Context&);
CommandResult cmd_fs_home(Context&);
CommandResult cmd_fs_mkdir(Context&);
CommandResult cmd_fs_rename(Context&);
CommandResult cmd_fs_delete(Context&);
CommandResult cmd_fs_copy(Context&);
CommandResult cmd_fs_upload(Context&);
CommandResult cmd_fs_upload_tree(Context&);
CommandResult cmd_fs_download(Context&);
CommandResult cmd_fs_download_tree(Context&);
CommandResult cmd_fs_open(Context&);
CommandResult cmd_fs_edit(Context&);

}  // namespace brackmoor
