// ssh_connect and ssh_disconnect, the only writers of the session table, and ssh_exec.
#include <chrono>

#include "commands/commands.hpp"
#include "files/sftp_session.hpp"
#include "files/sftp_stripes.hpp"
#include "platform/credential_store.hpp"
#include "servers/servers.hpp"
#include "sftp/client.hpp"
#include "ssh/auth.hpp"
#include "ssh/exec.hpp"
#include "base/ids.hpp"
#include "ssh/shell.hpp"

namespace brackmoor {

namespace {

// The session's SFTP client, or none when any step of starting it fails (the server then is used in
// shell mode); why it failed is of no interest to anyone.
asio::awaitable<std::shared_ptr<files::SessionSftp>> try_sftp(std::shared_ptr<ssh::Connection> connection) {
  auto client = co_await files::open_sftp(*connection, files::kSftpRequestTimeout);
  if (!client) co_return nullptr;
  co_return std::make_shared<files::SessionSftp>(*client, connection);
}

// A second connection, on which SFTP is not asked for again. Shell mode runs every command on a
// channel of its own; tinysshd ends the connection when its one channel closes, so there each first
// command would leave a dead session: the first probe opens and closes a channel, the second finds out
// whether the connection outlived it.
asio::awaitable<outcome<std::shared_ptr<ssh::Connection>>> connect_for_shell_mode(const ssh::Login& login,
                                                                                  const std::optional<std::string>& password) {
  auto again = co_await ssh::connect_and_auth(login, password);
  if (!again) co_return fail("the server closed the connection when asked for SFTP, and connecting again failed: " + again.error());
  auto connection = std::move(*again);
  bool outlives = co_await connection->alive();
  if (outlives) outlives = co_await connection->alive();
  if (!outlives) co_return fail("the server has no SFTP and ends the connection after each command, so it cannot be browsed");
  co_return connection;
}

}  // namespace

asio::awaitable<outcome<std::string>> connect_session(AppState& state, servers::ServersFile& file,
                                                      asio::thread_pool& blocking, const std::string& id) {
  BM_CO_TRY(auto server, co_await file.find(id));
  auto password = co_await platform::get_password_async(blocking, id);
  auto login = servers::login(server);
  BM_CO_TRY(auto connection, co_await ssh::connect_and_auth(login, password));
  auto session = std::make_shared<Session>();
  session->sftp_client = co_await try_sftp(connection);
  if (!session->sftp_client && !co_await connection->alive()) {
    // Some servers without SFTP end the whole connection when asked for it (tinysshd at the close of
    // the refused channel, which alive() waits for). Such a server
    // is used in shell mode, over a new connection on which SFTP is not asked for again.
    connection.reset();
    BM_CO_TRY(connection, co_await connect_for_shell_mode(login, password));
  }
  if (session->sftp_client) session->sftp_stripes = std::make_shared<files::SftpStripes>();
  session->server_id = id;
  session->connection = std::move(connection);
  std::string session_id = new_id();
  auto guard = co_await state.sessions_lock.lock();
  state.sessions[session_id] = std::move(session);
  co_return session_id;
}

CommandResult cmd_ssh_connect(Context& ctx) {
  BM_CO_TRY(auto id, ctx.args.text("id"));
  BM_CO_TRY(auto session_id, co_await connect_session(ctx.state(), ctx.servers(), ctx.runtime().blocking(), id));
  co_return json(session_id);
}

CommandResult cmd_ssh_disconnect(Context& ctx) {
  BM_CO_TRY(auto session_id, ctx.args.text("sessionId"));
  {
    // The shells' channels end with the connection; their pumps then send the end markers.
    auto table = ctx.state().shells;
    auto guard = co_await table->mutex.lock();
    std::erase_if(table->shells, [&](const auto& entry) { return entry.second.session_id == session_id; });
  }
  std::shared_ptr<Session> session;
  {
    // Taken out under the lock, disconnected after it: the network is never awaited while the table
    // is held.
    auto guard = co_await ctx.state().sessions_lock.lock();
    auto it = ctx.state().sessions.find(session_id);
    if (it == ctx.state().sessions.end()) co_return json(nullptr);
    session = std::move(it->second);
    ctx.state().sessions.erase(it);
  }
  co_await session->connection->disconnect();
  session.reset();
  co_return json(nullptr);
}

CommandResult cmd_ssh_exec(Context& ctx) {
  BM_CO_TRY(auto session_id, ctx.args.text("sessionId"));
  BM_CO_TRY(auto cmd, ctx.args.text("cmd"));
  BM_CO_TRY(auto session, co_await get_session(ctx.state(), session_id));
  // The page never shows the output, only whether the command succeeded: the first kExecOutputKept
  // bytes are answered and the rest dropped, so a command that prints much still runs to its end.
  BM_CO_TRY(auto output, co_await ssh::exec_collect(*session->connection, cmd, ssh::kExecOutputKept,
                                                    ssh::PastLimit::drop));
  BM_CO_TRY(auto text, ssh::exec_output_text(std::move(output)));
  co_return json(std::move(text));
}

}  // namespace brackmoor
