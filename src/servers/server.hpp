// One saved server as servers.json and the page know it. (The SSH core only reads it.)
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace brackmoor::servers {

enum class AuthKind { password, key, agent };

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

}  // namespace brackmoor::servers
