// Small text helpers for messages built from outside bytes.
#pragma once

#include <string>
#include <string_view>

namespace brackmoor {

// The text in double quotes, with `"` and `\` escaped, tab, CR, LF and NUL as \t \r \n \0 and other
// control characters as \u{hex}: a name from a server shown in a message cannot break the line.
std::string quoted_for_message(std::string_view text);

}  // namespace brackmoor
