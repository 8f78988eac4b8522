// The start-up of the desktop application, with a hook for test builds that bring commands of
// their own (the end-to-end harness streams through one).
#pragma once

#include <functional>

#include "lib.hpp"

namespace brackmoor::desktop {

int run_app(int argc, char** argv, std::function<bool(Call&)> extra_command);

}  // namespace brackmoor::desktop
