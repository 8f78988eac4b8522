// Joining local paths for the page: plain concatenation with one "/" at each seam. Nothing is
// normalised, so a ".." stays visible in the result, and a later part that starts with "/" is
// appended rather than replacing what came before (a name from a server never escapes its folder
// by being absolute).
#pragma once

#include <string>
#include <vector>

namespace brackmoor::desktop {

std::string join_paths(const std::vector<std::string>& parts);

}  // namespace brackmoor::desktop
