#include "ls_parse/ls_parse.hpp"

#include <array>
#include <charconv>
#include <limits>

namespace brackmoor::ls_parse {
namespace {

// Date arithmetic runs in 128 bits so that no year, day or hour a server (or a fuzzer) prints can
// overflow on the way; only the final value must fit a signed 64-bit mtime.
using wide = __int128;

constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::int64_t kMeanGregorianYear = 31'556'952;

// The length of the Unicode White_Space character that starts at text[i], or 0. The multi-byte ones
// all begin with a UTF-8 lead byte, so matching at any byte never splits a character of valid text.
std::size_t space_at(std::string_view text, std::size_t i) {
  auto byte = [&](std::size_t k) -> unsigned {
    return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0x100;
  };
  const unsigned b0 = byte(0);
  if ((b0 >= 0x09 && b0 <= 0x0D) || b0 == 0x20) return 1;
  if (b0 == 0xC2) return byte(1) == 0x85 || byte(1) == 0xA0 ? 2 : 0;  // U+0085, U+00A0
  const unsigned b1 = byte(1), b2 = byte(2);
  if (b0 == 0xE1) return b1 == 0x9A && b2 == 0x80 ? 3 : 0;  // U+1680
  if (b0 == 0xE2 && b1 == 0x80)                             // U+2000-U+200A, U+2028, U+2029, U+202F
    return (b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF ? 3 : 0;
  if (b0 == 0xE2) return b1 == 0x81 && b2 == 0x9F ? 3 : 0;  // U+205F
  if (b0 == 0xE3) return b1 == 0x80 && b2 == 0x80 ? 3 : 0;  // U+3000
  return 0;
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// An optional "+", then ASCII digits only, within the range of T.
template <class T>
std::optional<T> read_unsigned(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (!all_digits(s)) return std::nullopt;
  T value{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// An optional "+" or "-", then ASCII digits only, within the signed 64-bit range.
std::optional<std::int64_t> read_signed(std::string_view s) {
  std::string_view digits = s;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (!all_digits(digits)) return std::nullopt;
  // from_chars takes the minus sign itself, so the most negative value reads too.
  std::string_view number = !s.empty() && s.front() == '+' ? digits : s;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc{} || end != number.data() + number.size()) return std::nullopt;
  return value;
}

std::optional<std::int64_t> narrow(wide v) {
  if (v < std::numeric_limits<std::int64_t>::min() || v > std::numeric_limits<std::int64_t>::max())
    return std::nullopt;
  return static_cast<std::int64_t>(v);
}

wide floor_div(wide a, wide b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Days from 1970-01-01 to the given day, counting in eras of 400 years that start on March 1st.
wide days_from_civil(std::int64_t year, std::uint32_t month, std::uint32_t day) {
  const wide y = wide{year} - (month < 3 ? 1 : 0);
  const wide era = floor_div(y, 400);
  const wide yoe = y - era * 400;
  const wide mp = month < 3 ? wide{month} + 9 : wide{month} - 3;
  const wide doy = (153 * mp + 2) / 5 + day - 1;
  const wide doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146'097 + doe - 719'468;
}

wide seconds_from_civil(std::int64_t year, std::uint32_t month, std::uint32_t day) {
  return days_from_civil(year, month, day) * kSecondsPerDay;
}

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct Dated {
  std::int64_t mtime;
  std::string_view rest;  // what follows the last date field
};

// "Mar  5 14:07" (the year worked out from now) or "Jan 15  2019" (midnight).
std::optional<Dated> read_month_form(std::string_view month_field, std::string_view text, std::int64_t now) {
  std::uint32_t month = 0;
  for (std::size_t i = 0; i < kMonths.size(); ++i)
    if (month_field == kMonths[i]) month = static_cast<std::uint32_t>(i + 1);
  if (month == 0) return std::nullopt;
  auto day_field = next_field(text);
  if (!day_field) return std::nullopt;
  auto last_field = next_field(day_field->second);
  if (!last_field) return std::nullopt;
  auto day = read_unsigned<std::uint32_t>(day_field->first);
  if (!day) return std::nullopt;

  const std::string_view last = last_field->first;
  wide mtime = 0;
  if (last.find(':') != std::string_view::npos) {
    auto secs = parse_hhmm(last);
    if (!secs) return std::nullopt;
    const std::int64_t y = year_of_unix(now);
    mtime = seconds_from_civil(y, month, *day) + *secs;
    // Without a year ls means the last twelve months; a day of slack covers clocks a little apart.
    if (mtime > wide{now} + kSecondsPerDay) mtime = seconds_from_civil(y - 1, month, *day) + *secs;
  } else {
    auto year = read_signed(last);
    if (!year) return std::nullopt;
    mtime = seconds_from_civil(*year, month, *day);
  }
  auto fitted = narrow(mtime);
  if (!fitted) return std::nullopt;
  return Dated{*fitted, last_field->second};
}

// "2023-11-20 08:15" (the long-iso style some systems default to). A character that is not a digit
// fails its reading, so a multi-byte character across the month or day bytes skips the line too.
std::optional<Dated> read_date_form(std::string_view date, std::string_view text) {
  auto time_field = next_field(text);
  if (!time_field) return std::nullopt;
  auto year = read_signed(date.substr(0, 4));
  auto month = read_unsigned<std::uint32_t>(date.substr(5, 2));
  auto day = read_unsigned<std::uint32_t>(date.substr(8, 2));
  if (!year || !month || !day) return std::nullopt;
  auto secs = parse_hhmm(time_field->first);
  if (!secs) return std::nullopt;
  auto fitted = narrow(seconds_from_civil(*year, *month, *day) + *secs);
  if (!fitted) return std::nullopt;
  return Dated{*fitted, time_field->second};
}

std::optional<ListEntry> parse_line(std::string_view line, std::int64_t now) {
  ListEntry e;

  auto mode = next_field(line);
  if (!mode) return std::nullopt;
  const std::string_view mode_text = mode->first;
  if (mode_text.size() < 10 || is_continuation(mode_text[1]) ||
      (mode_text.size() > 10 && is_continuation(mode_text[10])))
    return std::nullopt;
  const char type = mode_text[0];
  e.perms = std::string(mode_text.substr(1, 9));  // an ACL "+" or SELinux "." after it is dropped

  auto links = next_field(mode->second);
  if (!links) return std::nullopt;
  auto owner = next_field(links->second);
  if (!owner) return std::nullopt;
  auto group = next_field(owner->second);
  if (!group) return std::nullopt;
  e.owner = std::string(owner->first);
  e.group = std::string(group->first);

  auto size = next_field(group->second);
  if (!size) return std::nullopt;
  std::string_view after_size = size->second;
  if (size->first.find(',') != std::string_view::npos) {
    // A device prints "major, minor" where the size goes: either one field "1,3" or two.
    e.size = 0;
    if (size->first.back() == ',') {
      auto minor = next_field(after_size);
      if (!minor) return std::nullopt;
      after_size = minor->second;
    }
  } else {
    auto bytes = read_unsigned<std::uint64_t>(size->first);
    if (!bytes) return std::nullopt;
    e.size = *bytes;
  }

  auto date = next_field(after_size);
  if (!date) return std::nullopt;
  std::optional<Dated> dated;
  if (date->first.size() == 3)
    dated = read_month_form(date->first, date->second, now);
  else if (date->first.size() == 10 && date->first[4] == '-')
    dated = read_date_form(date->first, date->second);
  if (!dated) return std::nullopt;
  e.mtime = dated->mtime;

  // Exactly one separating space goes; any further space or other white space belongs to the name.
  std::string_view name = dated->rest;
  if (!name.empty() && name.front() == ' ') name.remove_prefix(1);

  if (type == 'd') {
    e.kind = "dir";
    if (name.size() > 1 && name.back() == '/') name.remove_suffix(1);  // the marker of -p
  } else if (type == 'l') {
    e.kind = "link";
    if (auto own = split_link_target(name)) name = *own;
  } else {
    e.kind = "file";
  }

  // Besides "." and "..", a name with "/" or NUL cannot be a real entry of the folder: a hostile
  // server could use one to steer the page's paths outside the folder it lists.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return std::nullopt;
  e.name = std::string(name);
  return e;
}

}  // namespace

std::optional<std::pair<std::string_view, std::string_view>> next_field(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t n = space_at(text, start);
    if (n == 0) break;
    start += n;
  }
  if (start == text.size()) return std::nullopt;
  std::size_t end = start;
  while (end < text.size() && space_at(text, end) == 0) ++end;
  return std::pair{text.substr(start, end - start), text.substr(end)};
}

std::optional<std::int64_t> parse_hhmm(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto hours = read_signed(text.substr(0, colon));
  if (!hours) return std::nullopt;
  // Minute digits are ASCII, so two bytes are two characters whenever the reading can succeed.
  auto minutes = read_signed(text.substr(colon + 1, 2));
  if (!minutes) return std::nullopt;
  return narrow(wide{*hours} * 3600 + wide{*minutes} * 60);
}

std::optional<std::int64_t> unix_from_civil(std::int64_t year, std::uint32_t month, std::uint32_t day) {
  return narrow(seconds_from_civil(year, month, day));
}

std::int64_t year_of_unix(std::int64_t t) {
  std::int64_t y = static_cast<std::int64_t>(floor_div(t, kMeanGregorianYear)) + 1970;
  while (seconds_from_civil(y, 1, 1) > t) --y;
  while (seconds_from_civil(y + 1, 1, 1) <= t) ++y;
  return y;
}

std::optional<std::string_view> split_link_target(std::string_view name) {
  const std::size_t arrow = name.find(" -> ");
  if (arrow == std::string_view::npos) return std::nullopt;
  return name.substr(0, arrow);
}

std::vector<ListEntry> parse_ls_lines(std::string_view text, std::int64_t now) {
  std::vector<ListEntry> entries;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    std::string_view line;
    if (lf == std::string_view::npos) {
      line = text.substr(start);  // a last line without a line feed keeps a carriage return
      start = text.size();
    } else {
      line = text.substr(start, lf - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      start = lf + 1;
    }
    if (auto e = parse_line(line, now)) entries.push_back(std::move(*e));
  }
  return entries;
}

}  // namespace brackmoor::ls_parse
