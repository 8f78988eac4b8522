// Which file a running program was started from, read from its /proc/<pid>/exe link.
#pragma once

#include <filesystem>

#include "base/outcome.hpp"

namespace brackmoor::updater {

// Once an update has replaced the running file, the kernel shows the link as "<path> (deleted)";
// that path then holds the installed build, which is what a later install must replace.
outcome<std::filesystem::path> executable_behind(const std::filesystem::path& exe_link);

}  // namespace brackmoor::updater
