// The saved servers: servers_list, servers_save and servers_delete over servers.json (servers/servers)
// and the credential store, and server_status: is the SSH port reachable, and what do the kernel logs
// say about out-of-memory kills. Everything that goes wrong once the server is found is reported
// inside the status answer.
#include <atomic>
#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>

#include "commands/commands.hpp"
#include "base/deadline.hpp"
#include "base/ids.hpp"
#include "base/utf8.hpp"
#include "platform/credential_store.hpp"
#include "servers/servers.hpp"
#include "servers/status.hpp"
#include "ssh/auth.hpp"
#include "ssh/exec.hpp"

namespace brackmoor {

using servers::Server;

namespace {

using namespace std::chrono_literals;
using tcp = asio::ip::tcp;

constexpr auto kReachLimit = 3s;
constexpr auto kProbeLimit = 20s;
constexpr std::size_t kProbeOutputKept = 64 * 1024;

// Resolves and tries each address in turn; the socket is closed before anything is sent.
asio::awaitable<bool> tcp_reachable(std::string host, std::uint16_t port) {
  auto ex = co_await asio::this_coro::executor;
  tcp::resolver resolver(ex);
  auto [ec, endpoints] =
      co_await resolver.async_resolve(host, std::to_string(port), asio::as_tuple(asio::use_awaitable));
  if (ec) co_return false;
  for (const auto& entry : endpoints) {
    tcp::socket socket(ex);
    auto [connect_ec] = co_await socket.async_connect(entry.endpoint(), asio::as_tuple(asio::use_awaitable));
    if (!connect_ec) co_return true;
  }
  co_return false;
}

struct ProbeOutcome {
  std::optional<std::string> error;
  servers::OomSummary summary;
};

// Runs as a task of its own under the probe's deadline, which never waits for it (base/deadline.hpp):
// once the deadline has passed it goes on alone until its work ends (a silent server by the keepalive
// rule), and a connection made after that is released at once, without the disconnect message.
asio::awaitable<ProbeOutcome> probe_over_ssh(servers::Server server, std::optional<std::string> password,
                                             std::shared_ptr<std::atomic<bool>> dropped) {
  auto login = servers::login(server);
  auto connection = co_await ssh::connect_and_auth(login, password);
  if (!connection) co_return ProbeOutcome{connection.error(), {}};
  if (*dropped) co_return ProbeOutcome{};
  // The probe prints four short lines; a server that sends more is not waited for.
  auto output = co_await ssh::exec_collect(**connection, std::string(servers::kOomProbe), kProbeOutputKept,
                                            ssh::PastLimit::close);
  if (*dropped) co_return ProbeOutcome{};
  co_await (*connection)->disconnect();
  if (!output) co_return ProbeOutcome{output.error(), {}};
  std::string text = utf8_lossy(std::string_view(reinterpret_cast<const char*>(output->out.data()),
                                                      output->out.size()));
  co_return ProbeOutcome{std::nullopt, servers::parse_oom_probe(text)};
}

json status_json(bool online, const servers::OomSummary& summary, const std::optional<std::string>& error) {
  json j = json::object();
  j["online"] = online;
  j["oomCount"] = summary.count ? json(*summary.count) : json(nullptr);
  j["oomLast"] = summary.last ? json(*summary.last) : json(nullptr);
  if (error) j["error"] = *error;
  return j;
}

}  // namespace

CommandResult cmd_server_status(Context& ctx) {
  BM_CO_TRY(auto id, ctx.args.text("id"));
  BM_CO_TRY(auto server, co_await ctx.servers().find(id));

  // Built before it is awaited: GCC 12 mishandles temporaries handed to a coroutine inside co_await.
  // The resolver's lookup runs on a thread and does not stop when cancelled: the deadline must not
  // wait for it.
  auto reach = within(kReachLimit, tcp_reachable(server.host, server.port));
  auto reached = co_await std::move(reach);
  bool online = reached && *reached;

  // The credential store blocks on D-Bus: keep it off the command workers.
  auto password = co_await platform::get_password_async(ctx.runtime().blocking(), id);

  if (!online || (server.auth == servers::AuthKind::password && !password))
    co_return status_json(online, {}, std::nullopt);

  auto dropped = std::make_shared<std::atomic<bool>>(false);
  auto run_probe = within(kProbeLimit, probe_over_ssh(server, std::move(password), dropped));
  auto probe = co_await std::move(run_probe);
  if (!probe) {
    *dropped = true;
    co_return status_json(true, {}, std::string("status check timed out"));
  }
  co_return status_json(true, probe->summary, probe->error);
}

CommandResult cmd_servers_list(Context& ctx) {
  BM_CO_TRY(auto list, co_await ctx.servers().list());
  json answer = json::array();
  for (const auto& s : list) answer.push_back(servers::server_to_json(s));
  co_return answer;
}

CommandResult cmd_servers_save(Context& ctx) {
  BM_CO_TRY(json raw, ctx.args.value("server"));
  auto read = servers::server_from_json(raw);
  if (!read) co_return ctx.args.error("server", read.error());
  Server server = std::move(*read);
  BM_CO_TRY(auto password, ctx.args.optional_text("password"));

  if (server.id.empty()) server.id = new_id();

  // The password goes in before the file: a save that fails later leaves it stored, never the reverse.
  if (password && !password->empty()) {
    auto stored = co_await platform::set_password_async(ctx.runtime().blocking(), server.id, *password);
    if (!stored) co_return fail("keychain: " + stored.error());
  }

  auto put = [server](std::vector<Server>& list) {
    auto same = std::find_if(list.begin(), list.end(), [&](const Server& s) { return s.id == server.id; });
    if (same != list.end())
      *same = server;
    else
      list.push_back(server);
  };
  BM_CO_CHECK(co_await ctx.servers().change(std::move(put)));
  co_return servers::server_to_json(server);
}

CommandResult cmd_servers_delete(Context& ctx) {
  BM_CO_TRY(auto id, ctx.args.text("id"));
  auto remove = [id](std::vector<Server>& list) { std::erase_if(list, [&](const Server& s) { return s.id == id; }); };
  BM_CO_CHECK(co_await ctx.servers().change(std::move(remove)));
  // Whatever happens here, the server is gone: no item, no store or any other failure is no error.
  co_await platform::delete_password_async(ctx.runtime().blocking(), id);
  co_return nullptr;
}

}  // namespace brackmoor
