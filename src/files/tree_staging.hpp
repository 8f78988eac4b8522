// The staging folder of a tree download: the stream is unpacked into a private folder inside the
// target folder (so on the same file system), and its top-level items are moved into place only once
// the whole stream has succeeded. A failed or refused download therefore leaves the target as it
// was, and nothing the stream brings is ever written through a link already in the target.
//
// Moving into place gives what unpacking straight into the target would, minus the links: a file or
// link of the same name is replaced, an existing folder is merged into (and takes the unpacked
// folder's mode and time), and a link where the stream brings a folder or a file is replaced by it,
// never followed. A file whose place holds a real folder fails the move before anything has moved.
// Runs on the blocking pool.
#pragma once

#include <string>
#include <vector>

#include "base/outcome.hpp"

namespace brackmoor::files {

// A new folder `.brackmoor-staging-XXXXXX` inside `dir`, readable by us only.
outcome<std::string> make_staging_folder(const std::string& dir);
// Moves the items `names` that arrived in `staging` into `dir`, then removes `staging`, whatever the
// outcome. A failure names the target path.
outcome<void> place_staged_items(const std::string& staging, const std::string& dir, const std::vector<std::string>& names);
// Removes `staging` with everything in it; links are removed as links.
void remove_staging_folder(const std::string& staging);

}  // namespace brackmoor::files
