/*
 * Resolves the user's folders from the environment first, with the user database as the fallback
 * for home.
 */
#include "platform/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace brackmoor::platform {

outcome<std::filesystem::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when it has no fixed limit, hence the 16384 bytes.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  // A missing account also returns 0, but leaves `found` null.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir && *found->pw_dir)
    return std::filesystem::path(found->pw_dir);
  return fail("no home folder found");
}

outcome<std::filesystem::path> app_config_dir() {
  // A relative value is ignored, as if unset.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg && xdg[0] == '/')
    return std::filesystem::path(xdg) / kAppIdentifier;
  BM_TRY(auto home, home_dir());
  return home / ".config" / kAppIdentifier;
}

}  // namespace brackmoor::platform
