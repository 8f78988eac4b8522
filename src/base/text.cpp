/*
 * Quotes outside text for a message by decoding it one code point at a time, so that control
 * characters beyond ASCII are caught too.
 */
#include "base/text.hpp"

#include <cstdint>
#include <optional>

#include <fmt/format.h>

namespace brackmoor {

namespace {

// Decodes the code point starting at `i` (valid UTF-8 assumed; a stray byte stands for itself).
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
  // A sequence cut off by the end is taken byte by byte, which keeps the reads below inside the
  // text.
  if (i + n > s.size()) n = 1;
  len = n;
  if (n == 1) return b;
  // Keeps the lead's payload bits: 0x1f for two bytes, 0x0f for three, 0x07 for four.
  char32_t c = b & (0x3f >> (n - 1));
  for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
  return c;
}

}  // namespace

std::string quoted_for_message(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 1;
    char32_t c = decode_at(s, i, len);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case 0: out += "\\0"; break;
      default:
        if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        else out.append(s.substr(i, len));
    }
    i += len;
  }
  out += '"';
  return out;
}

}  // namespace brackmoor
