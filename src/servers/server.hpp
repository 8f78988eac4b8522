// One saved server as servers.json and the page know it: its records read with the strict JSON reader
// (servers/json_reader) and its JSON form written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/host.hpp"
#include "base/outcome.hpp"
#include "ssh/login.hpp"

namespace brackmoor::servers {

using ssh::AuthKind;

// "password", "key" or "agent".
std::string_view auth_kind_text(AuthKind kind);

struct Server {
  std::string id;  // empty until `servers_save` assigns one
  std::string name;
  std::string host;
  std::uint16_t port = 22;
  std::string user;
  AuthKind auth = AuthKind::password;
  std::optional<std::string> key_path;  // a leading "~/" stands for the home folder

  bool operator==(const Server&) const = default;
};

// The fields of `server` its connection needs.
inline ssh::Login login(const Server& server) {
  return ssh::Login{server.host, server.port, server.user, server.auth, server.key_path};
}

// The text of servers.json: one array of records. Fails on the first fault a reader meets going
// through the text from the start, with "... at line L column C".
outcome<std::vector<Server>> parse_server_list(std::string_view text);

// The `server` argument of a command, already parsed by the shell. The message carries no position.
outcome<Server> server_from_json(const json& value);

// Keys id, name, host, port, user, auth, keyPath; keyPath left out when there is none.
json server_to_json(const Server& server);

// The file text: two-space indented, "[]" for no servers, no newline at the end.
std::string server_list_text(const std::vector<Server>& servers);

}  // namespace brackmoor::servers
