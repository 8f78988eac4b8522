// Where an open or save panel starts. A save panel given a bare name starts in the user's download
// folder (home when there is none), not in the process's working folder; an open panel given
// "~/folder" starts there when that folder exists, else at home.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace brackmoor::desktop {

struct DialogStart {
  std::optional<std::filesystem::path> folder;  // none: the panel's own choice
  std::optional<std::string> name;              // the file name a save panel proposes
};

// `downloads` may be empty (no download folder configured); both folders are checked on disk.
DialogStart dialog_start(bool save, const std::optional<std::string>& default_path, const std::filesystem::path& home,
                         const std::filesystem::path& downloads);

}  // namespace brackmoor::desktop
