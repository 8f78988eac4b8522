// Commands whose module has not been built yet answer a plain error until it lands.
#include "commands.hpp"

namespace brackmoor {

namespace {
CommandResult not_implemented(Context& ctx) {
  co_return fail(ctx.args.command() + " is not implemented yet");
}
}  // namespace

CommandResult cmd_servers_list(Context& c) { return not_implemented(c); }
CommandResult cmd_servers_save(Context& c) { return not_implemented(c); }
CommandResult cmd_servers_delete(Context& c) { return not_implemented(c); }
CommandResult cmd_server_status(Context& c) { return not_implemented(c); }
CommandResult cmd_fs_list(Context& c) { return not_implemented(c); }
CommandResult cmd_fs_home(Context& c) { return not_implemented(c); }
CommandResult cmd_fs_mkdir(Context& c) { return not_implemented(c); }
CommandResult cmd_fs_rename(Context& c) { return not_implemented(c); }
CommandResult cmd_fs_delete(Context& c) { return not_implemented(c); }

}  // namespace brackmoor
