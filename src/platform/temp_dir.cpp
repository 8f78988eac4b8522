/*
 * Picks a per-user parent folder, creates what is missing and makes sure the last folder is a real
 * directory, owned by the effective user and closed to everyone else. Both choices of parent end
 * in ensure_private_dir, which makes one level only.
 */
#include "platform/temp_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "platform/paths.hpp"

namespace brackmoor::platform {

namespace {

std::string errno_text(int err) { return std::strerror(err); }

// lstat judges the path itself, so a link to a good folder does not pass. A mode of 0750 fails
// too: 0750 & 077 is 050.
bool usable_runtime_dir(const char* dir) {
  if (!dir || dir[0] != '/') return false;
  struct stat st {};
  if (lstat(dir, &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

}  // namespace

outcome<void> ensure_private_dir(const std::filesystem::path& dir) {
  // An existing entry is no error here; what it is gets checked below.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return fail(fmt::format("{}: {}", dir.string(), errno_text(errno)));
  // Opened without following links, then checked through the descriptor: nothing can be swapped in
  // between the check and the fix.
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // Saved before the message is built, since later calls may change errno.
    int err = errno;
    if (err == ELOOP || err == ENOTDIR)
      return fail(fmt::format("{}: not a private folder (a link or not a folder)", dir.string()));
    return fail(fmt::format("{}: {}", dir.string(), errno_text(err)));
  }
  struct stat st {};
  // Starts as success and is replaced by the first check that fails, so every path below reaches
  // the close.
  outcome<void> result;
  if (fstat(fd, &st) != 0)
    result = fail(fmt::format("{}: {}", dir.string(), errno_text(errno)));
  else if (st.st_uid != geteuid())
    result = fail(fmt::format("{}: not a private folder (owned by another user)", dir.string()));
  else if ((st.st_mode & 077) != 0 && fchmod(fd, 0700) != 0)
    result = fail(fmt::format("{}: {}", dir.string(), errno_text(errno)));
  close(fd);
  return result;
}

outcome<std::filesystem::path> private_temp_dir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // Once the runtime folder is accepted, a failure inside it is returned; the cache folder is not
  // tried instead.
  if (usable_runtime_dir(runtime)) {
    std::filesystem::path dir = std::filesystem::path(runtime) / "brackmoor";
    BM_CHECK(ensure_private_dir(dir));
    return dir;
  }
  std::filesystem::path cache;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && xdg[0] == '/') {
    cache = xdg;
  } else {
    BM_TRY(auto home, home_dir());
    cache = home / ".cache";
  }
  std::filesystem::path app = cache / kAppIdentifier;
  std::error_code ec;
  // Makes all the missing parents, which the single mkdir in ensure_private_dir could not.
  std::filesystem::create_directories(app, ec);
  if (ec) return fail(fmt::format("{}: {}", app.string(), ec.message()));
  std::filesystem::path dir = app / "tmp";
  BM_CHECK(ensure_private_dir(dir));
  return dir;
}

}  // namespace brackmoor::platform
