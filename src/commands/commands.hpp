// The 23 task commands, one coroutine each, defined in the module that owns the behaviour.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "lib.hpp"

namespace brackmoor {

using CommandResult = boost::asio::awaitable<outcome<json>>;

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
