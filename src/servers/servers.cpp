#include "servers/servers.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "commands.hpp"
#include "platform/credential_store.hpp"

namespace brackmoor::servers {

std::mutex servers_lock;

namespace {

std::string system_message(int error) { return std::system_category().message(error); }

std::string new_server_id() {
  uuid_t raw;
  uuid_generate_random(raw);
  char text[37];
  uuid_unparse_lower(raw, text);
  return text;
}

outcome<void> write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_message(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

outcome<std::filesystem::path> servers_path(Host& host) {
  BM_TRY(auto dir, host.config_dir());
  return dir / "servers.json";
}

outcome<std::vector<Server>> read_servers(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::vector<Server>{};
    return fail(fmt::format("{}: {}", path.string(), system_message(errno)));
  }
  std::string text;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return fail(fmt::format("{}: {}", path.string(), system_message(e)));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  auto list = parse_server_list(text);
  if (!list) return fail(fmt::format("{}: {}", path.string(), list.error()));
  return list;
}

outcome<void> write_servers(const std::filesystem::path& path, const std::vector<Server>& servers) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return fail(ec.message());

  std::string text = server_list_text(servers);
  auto tmp = path;
  tmp.replace_extension("json.tmp");
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(system_message(errno));
  auto written = write_all(fd, text);
  // Synced before the rename: otherwise a power cut can leave an empty servers.json, which every later
  // save would refuse to read.
  if (written && ::fsync(fd) != 0) written = fail(system_message(errno));
  if (::close(fd) != 0 && written) written = fail(system_message(errno));
  if (!written) return written;
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(system_message(errno));
  return {};
}

outcome<Server> find_server(Host& host, const std::string& id) {
  BM_TRY(auto path, servers_path(host));
  BM_TRY(auto list, read_servers(path));
  for (auto& s : list)
    if (s.id == id) return std::move(s);
  return fail(fmt::format("unknown server {}", id));
}

}  // namespace brackmoor::servers

namespace brackmoor {

using servers::Server;

CommandResult cmd_servers_list(Context& ctx) {
  BM_CO_TRY(auto path, servers::servers_path(ctx.host()));
  BM_CO_TRY(auto list, servers::read_servers(path));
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

  if (server.id.empty()) server.id = servers::new_server_id();

  // The password goes in before the file: a save that fails later leaves it stored, never the reverse.
  if (password && !password->empty()) {
    auto stored = co_await platform::set_password_async(ctx.runtime().blocking(), server.id, *password);
    if (!stored) co_return fail("keychain: " + stored.error());
  }

  BM_CO_TRY(auto path, servers::servers_path(ctx.host()));
  {
    std::lock_guard lock(servers::servers_lock);
    BM_CO_TRY(auto list, servers::read_servers(path));
    auto same = std::find_if(list.begin(), list.end(), [&](const Server& s) { return s.id == server.id; });
    if (same != list.end())
      *same = server;
    else
      list.push_back(server);
    BM_CO_CHECK(servers::write_servers(path, list));
  }
  co_return servers::server_to_json(server);
}

CommandResult cmd_servers_delete(Context& ctx) {
  BM_CO_TRY(auto id, ctx.args.text("id"));
  BM_CO_TRY(auto path, servers::servers_path(ctx.host()));
  {
    std::lock_guard lock(servers::servers_lock);
    BM_CO_TRY(auto list, servers::read_servers(path));
    std::erase_if(list, [&](const Server& s) { return s.id == id; });
    BM_CO_CHECK(servers::write_servers(path, list));
  }
  // Whatever happens here, the server is gone: no item, no store or any other failure is no error.
  co_await platform::delete_password_async(ctx.runtime().blocking(), id);
  co_return nullptr;
}

}  // namespace brackmoor
