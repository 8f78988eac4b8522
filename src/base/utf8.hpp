// UTF-8 repair and trimming for texts that come from servers and local programs.
#pragma once

#include <string>
#include <string_view>

namespace brackmoor {

// UTF-8 with every invalid sequence replaced by U+FFFD (one per maximal invalid sequence).
std::string utf8_lossy(std::string_view bytes);
// True when every sequence is well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF).
bool valid_utf8(std::string_view text);
// Trims Unicode White_Space from both ends of valid UTF-8.
std::string trim_unicode_space(std::string_view text);

}  // namespace brackmoor
