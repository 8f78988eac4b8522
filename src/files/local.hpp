// `local_is_dir`: which local paths are folders, answered inline on the main thread.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace brackmoor::files {

// One boolean per path, in order: true for a folder (a link to one included); false for anything else,
// including a path that does not exist or cannot be examined.
nlohmann::ordered_json local_is_dir(const std::vector<std::string>& paths);

}  // namespace brackmoor::files
