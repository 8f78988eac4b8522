// What a connection needs to know of a saved server: where it is, who logs in and how.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace brackmoor::ssh {

enum class AuthKind { password, key, agent };

struct Login {
  std::string host;
  std::uint16_t port = 22;
  std::string user;
  AuthKind auth = AuthKind::password;
  std::optional<std::string> key_path;  // a leading "~/" stands for the home folder
};

}  // namespace brackmoor::ssh
