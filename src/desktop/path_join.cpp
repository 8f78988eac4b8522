/*
 * Folds the parts into one string from left to right, skipping empty ones and trimming the slashes
 * on both sides of each seam.
 */
#include "desktop/path_join.hpp"

namespace brackmoor::desktop {

std::string join_paths(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    if (out.empty()) {
      out = part;
      continue;
    }
    std::string_view p = part;
    while (!out.empty() && out.back() == '/' && out.size() > 1) out.pop_back();
    while (p.starts_with('/')) p.remove_prefix(1);
    // A lone root keeps its slash: "/" and "etc" give "/etc".
    if (out.back() != '/') out += '/';
    out += p;
  }
  return out;
}

}  // namespace brackmoor::desktop
