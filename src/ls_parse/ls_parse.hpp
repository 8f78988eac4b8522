// Reads the long format of `ls -lanpq` into listing entries, for sessions without SFTP.
// Pure text work: `fs_list` runs the command and hands over the decoded output and the clock.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/list_entry.hpp"

namespace brackmoor::ls_parse {

// One entry per usable line, in line order. Lines that do not read as an entry (the "total" line,
// "." and "..", anything malformed) are skipped silently. Times are the server's wall clock taken as
// UTC; `now` (Unix seconds) decides the year of recent files, which `ls` prints without one.
std::vector<ListEntry> parse_ls_lines(std::string_view text, std::int64_t now);

// Skips leading white space (Unicode White_Space); the field runs to the next white space or the end.
// The rest starts at that white space character, which is not consumed.
std::optional<std::pair<std::string_view, std::string_view>> next_field(std::string_view text);

// "H:MM" as seconds, without range checks: "25:99" is 95,940; "-1:05" is -3,300; characters after the
// two minute characters are ignored.
std::optional<std::int64_t> parse_hhmm(std::string_view text);

// Unix seconds of 00:00 UTC of that proleptic Gregorian day. Month and day are not range-checked
// (month 13 is January of the next year, day 0 the last day of the month before). Nothing when the
// result leaves the signed 64-bit range.
std::optional<std::int64_t> unix_from_civil(std::int64_t year, std::uint32_t month, std::uint32_t day);

// The calendar year that contains `t`.
std::int64_t year_of_unix(std::int64_t t);

// The part of a link line's name before its first " -> ", or nothing when there is none.
std::optional<std::string_view> split_link_target(std::string_view name);

}  // namespace brackmoor::ls_parse
