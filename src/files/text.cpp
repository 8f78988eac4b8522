/*
 * Trims Unicode white space from both ends of a string and writes strings as quoted literals for
 * messages. Both functions step through the bytes by code point with one shared decoder, which
 * reports a length of at least 1 even for malformed input, so the loops cannot stall.
 */
#include "files/text.hpp"

#include <cstdint>
#include <optional>

#include <fmt/format.h>

namespace brackmoor::files {

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// Decodes the code point starting at `i` (valid UTF-8 assumed; a stray byte stands for itself).
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
  // A sequence cut off by the end of the string is read as a single byte, so nothing past the end
  // is touched.
  if (i + n > s.size()) n = 1;
  len = n;
  if (n == 1) return b;
  // Keeps the payload bits of the lead byte: for E3 80 80, n is 3, the mask 0x0f leaves 3, and two
  // shifts by 6 give 0x3000.
  char32_t c = b & (0x3f >> (n - 1));
  for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
  return c;
}

}  // namespace

std::string trim_white_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t len = 1;
    if (!is_white_space(decode_at(s, begin, len))) break;
    begin += len;
  }
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xc0) == 0x80) --start;
    std::size_t len = 1;
    char32_t c = decode_at(s, start, len);
    // Stray continuation bytes after a space make `start + len` fall short of `end`; stopping
    // there keeps them instead of cutting them off with the space.
    if (start + len != end || !is_white_space(c)) break;
    end = start;
  }
  return std::string(s.substr(begin, end - begin));
}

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

}  // namespace brackmoor::files
