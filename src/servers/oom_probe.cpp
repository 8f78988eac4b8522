#include <charconv>
#include <vector>

#include "servers/status.hpp"

namespace brackmoor::servers {

namespace {

// Length of the White_Space character that starts `s` (0 if none).
std::size_t space_at_start(std::string_view s) {
  if (s.empty()) return 0;
  auto b = static_cast<unsigned char>(s[0]);
  if (b == ' ' || (b >= 0x09 && b <= 0x0D)) return 1;
  if (s.size() >= 2 && b == 0xC2) {
    auto c = static_cast<unsigned char>(s[1]);
    if (c == 0x85 || c == 0xA0) return 2;
  }
  if (s.size() >= 3) {
    auto c1 = static_cast<unsigned char>(s[1]), c2 = static_cast<unsigned char>(s[2]);
    if (b == 0xE1 && c1 == 0x9A && c2 == 0x80) return 3;  // U+1680
    if (b == 0xE2 && c1 == 0x80 && (c2 <= 0x8A || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) return 3;
    if (b == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;  // U+205F
    if (b == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;  // U+3000
  }
  return 0;
}

// Length of the White_Space character that ends `s` (0 if none).
std::size_t space_at_end(std::string_view s) {
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n)
    if (space_at_start(s.substr(s.size() - n)) == n) return n;
  return 0;
}

std::optional<std::uint32_t> parse_count(std::string_view line) {
  auto t = trim_unicode_space(line);
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  for (char c : t)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view s) {
  while (auto n = space_at_start(s)) s.remove_prefix(n);
  while (auto n = space_at_end(s)) s.remove_suffix(n);
  return s;
}

OomSummary parse_oom_probe(std::string_view output) {
  std::vector<std::string_view> lines;
  while (!output.empty()) {
    auto nl = output.find('\n');
    auto line = output.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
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
