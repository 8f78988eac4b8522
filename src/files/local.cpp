/*
 * Tests each path with the error_code overload, so one that cannot be examined gives false instead
 * of throwing.
 */
#include "files/local.hpp"

#include <filesystem>
#include <system_error>

namespace brackmoor::files {

nlohmann::ordered_json local_is_dir(const std::vector<std::string>& paths) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& p : paths) {
    std::error_code ec;
    out.push_back(std::filesystem::is_directory(p, ec));
  }
  return out;
}

}  // namespace brackmoor::files
