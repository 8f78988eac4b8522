/*
 * Splits the probe's output into lines and reads them by position: indexes 0 and 1 hold the first
 * source's count and last match, 2 and 3 the second's, which are used where the first gives
 * nothing usable.
 */
#include <charconv>
#include <vector>

#include "servers/status.hpp"
#include "base/utf8.hpp"
#include "ssh/exec.hpp"

namespace brackmoor::servers {

namespace {

std::optional<std::uint32_t> parse_count(std::string_view line) {
  auto trimmed = trim_unicode_space(line);
  std::string_view t = trimmed;
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  for (char c : t)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  // Overflow counts as no number: 4294967296 gives nullopt, not a wrapped value.
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return value;
}

}  // namespace

OomSummary parse_oom_probe(std::string_view output) {
  std::vector<std::string_view> lines;
  while (!output.empty()) {
    auto nl = output.find('\n');
    auto line = output.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Empty lines are kept, since meaning depends on position: in "-\n\n2\nx" the 2 must stay at
    // index 2 and x at 3.
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    output.remove_prefix(nl + 1);
  }
  OomSummary out;
  if (!lines.empty()) out.count = parse_count(lines[0]);
  if (!out.count && lines.size() >= 3) out.count = parse_count(lines[2]);
  auto last_of = [&](std::size_t i) -> std::optional<std::string> {
    if (lines.size() <= i) return std::nullopt;
    auto t = trim_unicode_space(lines[i]);
    if (t.empty()) return std::nullopt;
    return std::string(t);
  };
  out.last = last_of(1);
  if (!out.last) out.last = last_of(3);
  return out;
}

}  // namespace brackmoor::servers
