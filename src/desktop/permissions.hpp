// The compiled-in permission set: which of the shell's own operations (window, event, dialog, path,
// drag, opener, process, updater, ...) a page may call, from which windows, and which addresses the
// opener may hand to the system. The application's commands are outside it: every window of the app
// may call them. Pure, so the rules are tested without a display.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/outcome.hpp"

namespace brackmoor::desktop {

// Pages of the app are served on this scheme and host; nothing else may use the bridge.
inline constexpr std::string_view kAppScheme = "brackmoor";
inline constexpr std::string_view kAppOrigin = "brackmoor://localhost";

struct PermissionSet {
  std::vector<std::string> windows;       // label patterns the grant list applies to ("main", "w-*")
  std::set<std::string, std::less<>> granted;  // "family.operation"
  std::vector<std::string> opener_scope;  // address patterns ("https://*")
};

// Reads {"windows": [...], "grants": {family: [op, ...]}, "openerScope": [...]}.
outcome<PermissionSet> parse_permissions(const nlohmann::json& doc);

// `*` matches any run of characters (also none); every other character matches itself.
bool glob_match(std::string_view pattern, std::string_view text);

// Whether a page address belongs to the app's own assets (scheme and host, then a path).
bool is_app_page(std::string_view uri);

// A call of one of the application's commands: allowed from any window, but only from the app's pages.
outcome<void> check_command(std::string_view command, bool app_page);

// A call of a shell operation "family.operation" by the window `label`.
outcome<void> check_shell_operation(const PermissionSet& set, std::string_view label, bool app_page,
                                    std::string_view operation);

// An address that the opener is asked to open.
outcome<void> check_opener_address(const PermissionSet& set, std::string_view address);

}  // namespace brackmoor::desktop
