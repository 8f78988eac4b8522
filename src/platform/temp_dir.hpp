// The per-user folder for temporary copies (opened and edited files, drag-out copies). /tmp is shared
// on Linux, so the folder is the user's own: mode 0700, owned by us, never a symbolic link.
#pragma once

#include <filesystem>

#include "base/outcome.hpp"

namespace brackmoor::platform {

// $XDG_RUNTIME_DIR/brackmoor when the runtime folder is usable (absolute, ours, 0700), else
// $XDG_CACHE_HOME (or ~/.cache)/com.tovik.brackmoor/tmp. Created on first use; a folder of ours with
// looser permissions is tightened; a link, a non-folder or a folder owned by someone else is refused.
outcome<std::filesystem::path> private_temp_dir();

// The checks and creation alone, for one folder whose parent exists.
outcome<void> ensure_private_dir(const std::filesystem::path& dir);

}  // namespace brackmoor::platform
