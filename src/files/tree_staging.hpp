// The staging folder of a tree download: the stream is unpacked into a private folder inside the
// target folder (so on the same file system), and its top-level items are moved into place only once
// the whole stream has succeeded. A failed or refused download therefore leaves the target as it
// was, and nothing the stream brings is ever written through a link already in the target.
//
// Moving into place gives what unpacking straight into the target would, minus the links: a file or
// link of the same name is replaced, an existing folder is merged into (and takes the unpacked
// folder's mode and time), and a link where the stream brings a folder or a file is replaced by it,
// never followed. A file whose place holds a real folder fails the move before anything has moved.
// The local half runs on the blocking pool.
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

// The same on a server, where a copy or an upload unpacks: the commands run there, in POSIX sh with
// tools GNU and BusyBox both have (the unpacking tar there may be either, and BusyBox's follows a
// link where a folder member arrives). The staging folder's path inside `dir`, with a random name.
std::string remote_staging_path(const std::string& dir);
// Makes it, readable by the login only.
std::string remote_make_staging_command(const std::string& staging);
// Moves the items `names` from `staging` into `dir` as `place_staged_items` does (a link in the
// target is removed, never followed), then removes `staging` whatever the outcome; with no names it
// only removes it. Its standard error says what failed.
std::string remote_place_command(const std::string& staging, const std::string& dir,
                                 const std::vector<std::string>& names);

}  // namespace brackmoor::files
