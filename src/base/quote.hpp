// The backend's one quoting rule for paths and names placed into remote command lines, and the last
// name of a remote path. Every file command that builds a command line or names a copy uses these.
#pragma once

#include <string>
#include <string_view>

#include "base/outcome.hpp"

namespace brackmoor {

// The text as one word for a POSIX shell: inside single quotes, each ' written as '\''. Nothing else
// is escaped; inside single quotes the shell gives no character a meaning.
std::string shell_quote(std::string_view text);

// The last name of a path, trailing slashes ignored ("/a/b/" gives "b"). Fails with "bad path {}" when
// there is none (an empty path or one made only of slashes).
outcome<std::string> remote_basename(std::string_view path);

}  // namespace brackmoor
