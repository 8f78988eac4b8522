/*
 * Parses semantic versions strictly and ranks them, so that is_newer() can decide whether an offer
 * is an update. parse_version() cuts the text from the back, first the build metadata, then the
 * pre-release, then the three core numbers, and keeps all but the build metadata in a Version for
 * compare(). signed_version() uses the same parser to vet the version named in a signature's
 * trusted comment.
 */
#include "updater/version.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

namespace brackmoor::updater {
namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A numeric part: digits without a leading zero, within 64 bits.
bool parse_number(std::string_view s, std::uint64_t& out) {
  // "0" passes and "01" does not; a value above 18446744073709551615 makes from_chars report an
  // error.
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Keeps empty parts, so "1..2" gives "1", "" and "2", and an empty text gives one empty part; the
// callers' checks then reject them. The views point into the text behind `s`, which must outlive
// them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

int compare_identifiers(std::string_view a, std::string_view b) {
  bool a_num = is_digits(a), b_num = is_digits(b);
  if (a_num && b_num) {
    // With no leading zeros the longer number is the larger, so "9" ranks below "10" although it
    // sorts after it as text.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;  // no leading zeros
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  if (a_num != b_num) return a_num ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

}  // namespace

outcome<Version> parse_version(std::string_view text) {
  auto invalid = [&] { return fail(fmt::format("invalid version {}", text)); };
  std::string_view rest = text;
  // Build metadata goes first because it may hold a dash: in "1.0.0+a-b" the dash must not start a
  // pre-release. Its numbers may have leading zeros.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    for (auto id : split(rest.substr(plus + 1), '.'))
      if (!is_identifier(id)) return invalid();
    rest = rest.substr(0, plus);
  }
  Version v;
  // Only the first dash separates; "1.0.0-rc-1" has the single identifier "rc-1".
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    for (auto id : split(rest.substr(dash + 1), '.')) {
      std::uint64_t ignored;
      if (!is_identifier(id) || (is_digits(id) && !parse_number(id, ignored))) return invalid();
      v.prerelease.emplace_back(id);
    }
    rest = rest.substr(0, dash);
  }
  auto core = split(rest, '.');
  if (core.size() != 3 || !parse_number(core[0], v.major) || !parse_number(core[1], v.minor) ||
      !parse_number(core[2], v.patch))
    return invalid();
  return v;
}

int compare(const Version& a, const Version& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}})
    if (x != y) return x < y ? -1 : 1;
  // A pre-release ranks below its release.
  if (a.prerelease.empty() || b.prerelease.empty())
    return a.prerelease.empty() == b.prerelease.empty() ? 0 : (a.prerelease.empty() ? 1 : -1);
  // The first differing identifier decides: alpha.2 against alpha.10 ties on "alpha", then 2 ranks
  // below 10.
  for (std::size_t i = 0; i < a.prerelease.size() && i < b.prerelease.size(); ++i)
    if (int c = compare_identifiers(a.prerelease[i], b.prerelease[i])) return c;
  if (a.prerelease.size() == b.prerelease.size()) return 0;
  // When one list is the start of the other, the shorter ranks lower: 1.0.0-rc comes before
  // 1.0.0-rc.1.
  return a.prerelease.size() < b.prerelease.size() ? -1 : 1;
}

outcome<std::string> signed_version(std::string_view trusted_comment) {
  constexpr std::string_view kKey = "version:";
  if (!trusted_comment.starts_with(kKey)) return fail("the update signature names no version");
  std::string_view version = trusted_comment.substr(kKey.size());
  // Parsed only to validate; the text is returned as written, build metadata included, so the
  // caller can compare it exactly.
  BM_CHECK(parse_version(version));
  return std::string(version);
}

outcome<bool> is_newer(std::string_view offered, std::string_view running) {
  BM_TRY(Version o, parse_version(offered));
  BM_TRY(Version r, parse_version(running));
  return compare(o, r) > 0;
}

}  // namespace brackmoor::updater
