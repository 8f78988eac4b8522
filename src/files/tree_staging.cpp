#include "files/tree_staging.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/ids.hpp"
#include "base/quote.hpp"

namespace brackmoor::files {

namespace {

// Both trees are addressed by paths relative to an open folder, so a deep tree is limited by what
// one relative path may hold, as it is for tar, not by the target folder's own path.
class Dir {
 public:
  explicit Dir(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~Dir() {
    if (fd_ >= 0) ::close(fd_);
  }
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// The mover on a server, run by `sh -c` whatever the login shell: $1 the staging folder, $2 the
// target, then the top-level names. A real folder is `-d` and not `-L`. Positional parameters are
// each function call's own, so a merged folder keeps its mode and time there while its entries move
// (moving them changes the staged folder's time). A name is first removed from the target unless it
// is a real folder to merge into: `mv` onto an existing link to a folder would move into that
// folder. Moving a folder to another parent needs write permission on it (its ".." changes).
constexpr const char* kRemotePlace = R"sh(s=$1 t=$2
shift 2
real() { [ -d "$1" ] && [ ! -L "$1" ]; }
there() { [ -e "$1" ] || [ -L "$1" ]; }
check() {
  real "$t/$1" || return 0
  real "$s/$1" || { printf '%s: Is a directory
' "$t/$1" >&2; return 1; }
  for e in "$s/$1"/* "$s/$1"/.[!.]* "$s/$1"/..?*; do
    there "$e" || continue
    check "$1/${e##*/}" || return 1
  done
}
place() {
  if real "$s/$1" && real "$t/$1"; then
    m=$(stat -c %a -- "$s/$1") && y=$(stat -c %Y -- "$s/$1") || return 1
    set -- "$1" "$m" "$y"
    for e in "$s/$1"/* "$s/$1"/.[!.]* "$s/$1"/..?*; do
      there "$e" || continue
      place "$1/${e##*/}" || return 1
    done
    chmod -- "$2" "$t/$1" && touch -d "@$3" -- "$t/$1"
  else
    if there "$t/$1"; then rm -f -- "$t/$1" || return 1; fi
    if real "$s/$1" && [ ! -w "$s/$1" ]; then
      chmod u+w -- "$s/$1" && mv -f -- "$s/$1" "$t/$1" && chmod u-w -- "$t/$1"
    else
      mv -f -- "$s/$1" "$t/$1"
    fi
  fi
}
all() {
  for n; do if there "$s/$n"; then check "$n" || return 1; fi; done
  for n; do if there "$s/$n"; then place "$n" || return 1; fi; done
}
all "$@"
r=$?
rm -rf -- "$s" 2>/dev/null || { find "$s" -type d -exec chmod u+rwx -- {} + ; rm -rf -- "$s"; }
exit $r)sh";

bool plain_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

failure os_failure(const std::string& shown) { return fail(fmt::format("{}: {}", shown, std::strerror(errno))); }

// The entries of the folder `rel` under `at`, without "." and "..".
outcome<std::vector<std::string>> entries(int at, const std::string& rel, const std::string& shown) {
  int fd = ::openat(at, rel.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return os_failure(shown);
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return os_failure(shown);
  }
  std::vector<std::string> names;
  errno = 0;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  int err = errno;
  ::closedir(dir);
  if (err) {
    errno = err;
    return os_failure(shown);
  }
  return names;
}

bool lstat_at(int at, const std::string& rel, struct stat& st) {
  return ::fstatat(at, rel.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

struct Trees {
  int staging;
  int target;
  std::string target_path;
  std::string shown(const std::string& rel) const { return target_path + "/" + rel; }
};

// Before anything moves: a file or link from the stream must not take the place of a real folder.
outcome<void> check_places(const Trees& t, const std::string& rel) {
  struct stat src{}, dst{};
  if (!lstat_at(t.staging, rel, src)) return os_failure(t.shown(rel));
  if (!lstat_at(t.target, rel, dst) || !S_ISDIR(dst.st_mode)) return outcome<void>{};
  if (!S_ISDIR(src.st_mode)) return fail(fmt::format("{}: {}", t.shown(rel), std::strerror(EISDIR)));
  BM_TRY(auto names, entries(t.staging, rel, t.shown(rel)));
  for (const auto& name : names) BM_CHECK(check_places(t, rel + "/" + name));
  return outcome<void>{};
}

outcome<void> move_into_place(const Trees& t, const std::string& rel) {
  struct stat src{}, dst{};
  if (!lstat_at(t.staging, rel, src)) return os_failure(t.shown(rel));
  bool exists = lstat_at(t.target, rel, dst);
  if (S_ISDIR(src.st_mode) && exists && S_ISDIR(dst.st_mode)) {
    BM_TRY(auto names, entries(t.staging, rel, t.shown(rel)));
    for (const auto& name : names) BM_CHECK(move_into_place(t, rel + "/" + name));
    // As unpacking into the folder would have left it.
    const struct timespec times[2] = {src.st_atim, src.st_mtim};
    if (::fchmodat(t.target, rel.c_str(), src.st_mode & 07777, 0) != 0 ||
        ::utimensat(t.target, rel.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
      return os_failure(t.shown(rel));
    return outcome<void>{};
  }
  // A folder cannot be renamed over a file or a link: that one goes first (a link itself, never
  // what it points to).
  if (S_ISDIR(src.st_mode) && exists && ::unlinkat(t.target, rel.c_str(), 0) != 0) return os_failure(t.shown(rel));
  // A folder that moves to another parent needs write permission on itself (its ".." changes).
  bool lift = S_ISDIR(src.st_mode) && !(src.st_mode & S_IWUSR);
  if (lift && ::fchmodat(t.staging, rel.c_str(), (src.st_mode & 07777) | S_IWUSR, 0) != 0)
    return os_failure(t.shown(rel));
  if (::renameat(t.staging, rel.c_str(), t.target, rel.c_str()) != 0) return os_failure(t.shown(rel));
  if (lift && ::fchmodat(t.target, rel.c_str(), src.st_mode & 07777, 0) != 0) return os_failure(t.shown(rel));
  return outcome<void>{};
}

void remove_at(int at, const std::string& rel) {
  struct stat st{};
  if (!lstat_at(at, rel, st)) return;
  if (S_ISDIR(st.st_mode)) {
    // A read-only folder from the stream must still be emptied.
    (void)::fchmodat(at, rel.c_str(), 0700, 0);
    auto names = entries(at, rel, rel);
    if (names)
      for (const auto& name : *names) remove_at(at, rel + "/" + name);
    (void)::unlinkat(at, rel.c_str(), AT_REMOVEDIR);
    return;
  }
  (void)::unlinkat(at, rel.c_str(), 0);
}

}  // namespace

outcome<std::string> make_staging_folder(const std::string& dir) {
  std::string path = dir + "/.brackmoor-staging-XXXXXX";
  if (!::mkdtemp(path.data())) return os_failure(dir);
  return path;
}

outcome<void> place_staged_items(const std::string& staging, const std::string& dir, const std::vector<std::string>& names) {
  auto placed = [&]() -> outcome<void> {
    Dir from(staging), to(dir);
    if (from.fd() < 0) return os_failure(staging);
    if (to.fd() < 0) return os_failure(dir);
    Trees trees{from.fd(), to.fd(), dir};
    std::set<std::string> seen;
    std::vector<std::string> arrived;
    for (const auto& name : names) {
      struct stat st{};
      if (!plain_name(name)) continue;
      if (seen.insert(name).second && lstat_at(from.fd(), name, st)) arrived.push_back(name);
    }
    for (const auto& name : arrived) BM_CHECK(check_places(trees, name));
    for (const auto& name : arrived) BM_CHECK(move_into_place(trees, name));
    return outcome<void>{};
  }();
  remove_staging_folder(staging);
  return placed;
}

void remove_staging_folder(const std::string& staging) {
  auto slash = staging.rfind('/');
  std::string parent = slash == 0 ? "/" : staging.substr(0, slash);
  Dir at(parent);
  if (at.fd() >= 0) remove_at(at.fd(), staging.substr(slash + 1));
}

std::string remote_staging_path(const std::string& dir) {
  std::string id = new_id();
  std::erase(id, '-');
  return dir + (dir.ends_with('/') ? "" : "/") + ".brackmoor-staging-" + id.substr(0, 12);
}

std::string remote_make_staging_command(const std::string& staging) {
  return "mkdir -m 700 -- " + shell_quote(staging);
}

std::string remote_place_command(const std::string& staging, const std::string& dir,
                                 const std::vector<std::string>& names) {
  std::string cmd = "sh -c " + shell_quote(kRemotePlace) + " sh " + shell_quote(staging) + " " + shell_quote(dir);
  std::set<std::string> seen;
  for (const auto& name : names)
    if (plain_name(name) && seen.insert(name).second) cmd += " " + shell_quote(name);
  return cmd;
}

}  // namespace brackmoor::files
