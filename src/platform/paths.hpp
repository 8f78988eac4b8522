// Where the user's things live on this platform.
#pragma once

#include <filesystem>

#include "base/outcome.hpp"

namespace brackmoor::platform {

inline constexpr const char* kAppIdentifier = "com.tovik.brackmoor";

// $HOME when set and not empty, else the account's home directory from the user database.
outcome<std::filesystem::path> home_dir();

// The application's configuration folder: $XDG_CONFIG_HOME (else ~/.config) joined with the identifier.
outcome<std::filesystem::path> app_config_dir();

}  // namespace brackmoor::platform
