// Opening a local file with the user's default application: the desktop's launcher (xdg-open) gets
// the path as its one argument, with no shell in between, and we wait until the launcher has exited
// (not the application it starts).
#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/outcome.hpp"

namespace brackmoor::platform {

// Fails with "cannot start xdg-open: " and the system's words when the launcher cannot start, else
// with what it printed to its standard error, or "xdg-open exited with status N".
boost::asio::awaitable<outcome<void>> open_with_default_app(const std::string& path);

}  // namespace brackmoor::platform
