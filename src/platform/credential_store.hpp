// Server passwords in the Secret Service (service "brackmoor", account = server id).
#pragma once

#include <optional>
#include <string>

namespace brackmoor::platform {

// The saved password of a server; none when there is no item or the store cannot be read.
std::optional<std::string> get_password(const std::string& server_id);

}  // namespace brackmoor::platform
