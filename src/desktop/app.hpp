// The start-up of the desktop application, with a hook for test builds that bring commands of
// their own (the end-to-end harness streams through one).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "lib.hpp"

namespace brackmoor::desktop {

class Shell;

int run_app(int argc, char** argv, std::function<bool(Call&)> extra_command);

// What a test build may change, and a release build never does.
struct TestHooks {
  std::function<bool(Call&)> extra_command;  // tried before the backend's commands
  // Where the updater installs; the release build always replaces the running program.
  std::function<outcome<std::filesystem::path>()> install_target;
  // Answers an open or save panel ("dialog.open", "dialog.save") in its place; none shows the real one.
  std::function<std::optional<json>(std::string_view operation, const json& args)> dialog_answer;
  // Handed the shell once it is built, before any window opens, so test commands can reach windows.
  std::function<void(Shell&)> shell_ready;
};
int run_app(int argc, char** argv, TestHooks hooks);

}  // namespace brackmoor::desktop
