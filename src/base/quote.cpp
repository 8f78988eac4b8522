/*
 * Turns text into one single-quoted shell word, and takes the last name off a slash-separated
 * path.
 */
#include "base/quote.hpp"

#include <fmt/format.h>

namespace brackmoor {

std::string shell_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('\'');
  // The text it's comes out as 'it'\''s': the quote closes, an escaped one follows, a new one
  // opens.
  for (char c : text) {
    if (c == '\'')
      out.append("'\\''");
    else
      out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

outcome<std::string> remote_basename(std::string_view path) {
  // Only this view shrinks; `path` stays whole for the failure message.
  std::string_view trimmed = path;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  const std::size_t slash = trimmed.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
  if (last.empty()) return fail(fmt::format("bad path {}", path));
  return std::string(last);
}

}  // namespace brackmoor
