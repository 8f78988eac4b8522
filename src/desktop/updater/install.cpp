/*
 * Puts a verified update in the place of a program file and works out which file the running
 * program is. install() copies the update into a temporary file, flushes it, makes it executable
 * and renames it over the target, so the target's name leads to either the old file or the
 * complete new one. When a step before or at the rename fails, the temporary file is removed and
 * the target stays as it was.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "updater/executable.hpp"
#include "updater/updater.hpp"

namespace brackmoor::updater {
namespace fs = std::filesystem;

namespace {

failure install_error(const fs::path& target, int error) {
  return fail(fmt::format("cannot install the update to {}: {}", target.string(), std::strerror(error)));
}

}  // namespace

outcome<void> install(const VerifiedUpdate& update, const fs::path& target) {
  fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  // Beside the target, so the rename stays within one file system and is atomic.
  std::string temp = (dir / ("." + target.filename().string() + ".update-XXXXXX")).string();
  // mkostemp replaces the X's in `temp` itself, so the later rename and unlink use the real name.
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return install_error(target, errno);

  auto copied = update.file().copy_to(fd);
  if (!copied) {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(fmt::format("cannot install the update to {}: {}", target.string(), copied.error()));
  }
  // The bytes must reach the disk before the rename makes them visible under the target's name.
  // mkostemp creates the file with mode 0600, which could not be executed.
  bool ok = ::fsync(fd) == 0 && ::fchmod(fd, 0755) == 0;
  int error = errno;
  // close() may overwrite errno, so the earlier error is saved first, and a failure to close
  // counts only if nothing failed before.
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    return install_error(target, error);
  }
  // The new name must survive a power cut as well as the new bytes.
  if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

outcome<fs::path> executable_behind(const fs::path& exe_link) {
  std::error_code ec;
  fs::path exe = fs::read_symlink(exe_link, ec);
  if (ec) return fail(fmt::format("cannot find the running program: {}", ec.message()));
  constexpr std::string_view kDeleted = " (deleted)";
  std::string name = exe.string();
  // "/opt/app (deleted)" becomes "/opt/app", unless a file with that full name, suffix included,
  // really exists.
  if (name.ends_with(kDeleted) && !fs::exists(exe, ec)) name.resize(name.size() - kDeleted.size());
  return fs::path(name);
}

outcome<fs::path> running_executable() { return executable_behind("/proc/self/exe"); }

}  // namespace brackmoor::updater
