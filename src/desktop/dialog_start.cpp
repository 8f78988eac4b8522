/*
 * Picks the folder and proposed name from the default path. A save panel always gets a folder, an
 * open panel only for an absolute or "~/" path.
 */
#include "desktop/dialog_start.hpp"

#include <system_error>

namespace brackmoor::desktop {

namespace fs = std::filesystem;

namespace {

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return !p.empty() && fs::is_directory(p, ec);
}

}  // namespace

DialogStart dialog_start(bool save, const std::optional<std::string>& default_path, const fs::path& home,
                         const fs::path& downloads) {
  DialogStart start;
  fs::path given = default_path.value_or(std::string());
  if (save) {
    if (given.is_absolute()) {
      start.folder = given.parent_path();
      start.name = given.filename().string();
      return start;
    }
    start.folder = is_folder(downloads) ? downloads : home;
    if (!given.empty()) start.name = given.string();
    return start;
  }
  if (given.is_absolute()) {
    start.folder = given;
  } else if (default_path && default_path->starts_with("~/")) {
    // Dropping both characters matters: "~/docs" becomes "docs" under home, while "/docs" would be
    // absolute and replace home in the join.
    fs::path inside = home / default_path->substr(2);
    start.folder = is_folder(inside) ? inside : home;
  }
  return start;
}

}  // namespace brackmoor::desktop
