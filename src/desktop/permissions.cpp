/*
 * Parses the permission document into a set and answers each request against it with an empty
 * success or a failure naming what was refused. Window labels and opener addresses go through the
 * same glob matcher. The command and shell checks rely on the caller to work out app_page, for
 * which is_app_page is the test.
 */
#include "desktop/permissions.hpp"

#include <fmt/format.h>

namespace brackmoor::desktop {

outcome<PermissionSet> parse_permissions(const nlohmann::json& doc) {
  PermissionSet set;
  try {
    for (const auto& w : doc.at("windows")) set.windows.push_back(w.get<std::string>());
    // {"window": ["close"]} becomes the single entry "window.close".
    for (const auto& [family, ops] : doc.at("grants").items())
      for (const auto& op : ops) set.granted.insert(family + "." + op.get<std::string>());
    for (const auto& s : doc.at("openerScope")) set.opener_scope.push_back(s.get<std::string>());
  } catch (const nlohmann::json::exception& e) {
    // A missing key or a value of the wrong type fails the whole parse; no partial set is
    // returned.
    return fail(fmt::format("permission set: {}", e.what()));
  }
  return set;
}

bool glob_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // Lets the latest star take one more character and retries: "*ab" on "aab" fails at the
      // second "a", then matches from there.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool is_app_page(std::string_view uri) {
  if (!uri.starts_with(kAppOrigin)) return false;
  std::string_view rest = uri.substr(kAppOrigin.size());
  // "brackmoor://localhost.evil/" or "brackmoor://localhost:1/" are other origins.
  return rest.empty() || rest.front() == '/';
}

outcome<void> check_command(std::string_view command, bool app_page) {
  if (!app_page) return fail(fmt::format("{} is not allowed from this page", command));
  return {};
}

outcome<void> check_shell_operation(const PermissionSet& set, std::string_view label, bool app_page,
                                    std::string_view operation) {
  if (!app_page) return fail(fmt::format("{} is not allowed from this page", operation));
  bool window_granted = false;
  for (const auto& pattern : set.windows)
    if (glob_match(pattern, label)) window_granted = true;
  // The grants are one list for all matching windows, so a label cannot have its own.
  if (!window_granted || !set.granted.contains(operation))
    return fail(fmt::format("{} is not allowed in window {}", operation, label));
  return {};
}

outcome<void> check_opener_address(const PermissionSet& set, std::string_view address) {
  // An empty scope refuses every address.
  for (const auto& pattern : set.opener_scope)
    if (glob_match(pattern, address)) return {};
  return fail(fmt::format("opening {} is not allowed", address));
}

}  // namespace brackmoor::desktop
