/*
 * Checks the parser that turns the text of an ls listing into ListEntry values. Most tests feed it
 * single hand-written rows through one(), with a fixed clock so that dates without a year give the
 * same result on any day. Rows it cannot read must vanish without an error and without disturbing
 * their neighbours. The calendar and field helpers are then tested directly, and the last test
 * runs the real ls on a folder of awkward names and compares the entries with the files.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <string>

#include "files/shell_fs.hpp"
#include "ls_parse/ls_parse.hpp"

namespace {

using brackmoor::ListEntry;
using namespace brackmoor::ls_parse;

// Rows such as "Jun  1 23:59" carry no year, so their meaning depends on the current time.
// Midnight at the start of a day makes the offsets in the date table easy to work out.
constexpr std::int64_t kNow = 1'717'200'000;  // 2024-06-01 00:00:00 UTC

// What one line gives: its entry, or nothing when the line is skipped.
std::optional<ListEntry> one(const std::string& line, std::int64_t now = kNow) {
  // Expects at most one entry. More would mean that a single row was split, and the check names
  // that row in the failure.
  auto entries = parse_ls_lines(line, now);
  EXPECT_LE(entries.size(), 1u) << line;
  if (entries.empty()) return std::nullopt;
  return entries.front();
}

// The type letter goes into kind and is left out of the permissions, and the link count is
// dropped. March lies before kNow, so the year is 2024.
TEST(LsParse, ReadsEveryFieldOfALine) {
  auto e = one("-rw-r--r--  1 1000 1001   1234 Mar  5 14:07 notes.txt");
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, (ListEntry{"notes.txt", "file", 1234, 1'709'647'620, "rw-r--r--", "1000", "1001"}));
}

TEST(LsParse, DatesAndTheYearOfRecentFiles) {
  struct Case {
    const char* date;
    std::int64_t now;
    std::int64_t mtime;
  };
  // A date without a year is taken in the current year unless it lies too far ahead of now. The
  // first two rows stand a minute either side of 86,400 seconds, one day. In the third, now is
  // half past midnight on New Year's Day 2025, so "Dec 31" read as 2025 would be almost a year
  // ahead and falls back to 2024.
  const Case cases[] = {
      {"Jun  1 23:59", kNow, 1'717'286'340},          // 86,340 s ahead: still this year
      {"Jun  2 00:01", kNow, 1'685'664'060},          // 86,460 s ahead: last year
      {"Dec 31 23:00", 1'735'691'400, 1'735'686'000},  // just after new year: last year's December
      {"Jan 15  2019", kNow, 1'547'510'400},          // year form: midnight
      {"Dec 31  1969", kNow, -86'400},
      {"Feb 29  2023", kNow, 1'677'628'800},  // no range checks: March 1st
      {"2023-11-20 08:15", kNow, 1'700'468'100},
      {"2023-11-20 08:15", 0, 1'700'468'100},  // no year correction in this form
      {"2023-11-20 24:00", kNow, 1'700'524'800},
      {"2024-13-01 00:00", kNow, 1'735'689'600},
      {"2023-04-09 10:00:59.123456789", kNow, 1'681'034'400},  // seconds are ignored
  };
  for (const auto& c : cases) {
    // The name "f" after the date also proves that the date form took exactly its own fields. One
    // too many would swallow the name.
    auto e = one(std::string("-rw-r--r-- 1 0 0 5 ") + c.date + " f", c.now);
    ASSERT_TRUE(e) << c.date;
    EXPECT_EQ(e->mtime, c.mtime) << c.date;
    EXPECT_EQ(e->name, "f") << c.date;
  }
}

TEST(LsParse, SizesKindsNamesAndPermissions) {
  struct Case {
    const char* line;
    const char* name;
    const char* kind;
    std::uint64_t size;
    const char* perms;
  };
  const Case cases[] = {
      {"crw-rw-rw- 1 0 0 1,   3 Jun  1 00:00 null", "null", "file", 0, "rw-rw-rw-"},
      {"brw-rw---- 1 0 6 8,0 Jun  1 00:00 sda", "sda", "file", 0, "rw-rw----"},
      {"-rw-r--r-- 1 0 0 +5 Jun  1 00:00 plus", "plus", "file", 5, "rw-r--r--"},
      {"-rw-r--r-- 1 0 0 18446744073709551615 Jun  1 00:00 big", "big", "file", UINT64_MAX, "rw-r--r--"},
      {"drwxr-xr-x 2 0 0 4096 Jun  1 00:00 docs/", "docs", "dir", 4096, "rwxr-xr-x"},
      {"drwxr-xr-x. 2 0 0 4096 Jun  1 00:00 ctx/", "ctx", "dir", 4096, "rwxr-xr-x"},
      {"-rw-r--r--+ 1 0 0 1 Jun  1 00:00 acl", "acl", "file", 1, "rw-r--r--"},
      {"-rwsr-xr-x 1 0 0 1 Jun  1 00:00 su", "su", "file", 1, "rwsr-xr-x"},
      {"drwxrwxrwT 1 0 0 1 Jun  1 00:00 tmp/", "tmp", "dir", 1, "rwxrwxrwT"},
      {"lrwxrwxrwx 1 0 0 7 Jan  1  2020 lib -> usr/lib", "lib", "link", 7, "rwxrwxrwx"},
      {"lrwxrwxrwx 1 0 0 1 Jan  1  2020 x -> y -> z", "x", "link", 1, "rwxrwxrwx"},
      {"lrwxrwxrwx 1 0 0 1 Jan  1  2020 dangling", "dangling", "link", 1, "rwxrwxrwx"},
      {"-rw-r--r-- 1 0 0 1 Jun  1 00:00 a -> b", "a -> b", "file", 1, "rw-r--r--"},
      {"prw-r--r-- 1 0 0 0 Jun  1 00:00 fifo|", "fifo|", "file", 0, "rw-r--r--"},
      // Exactly one separating space goes; other white space and trailing spaces stay in the name.
      {"-rw-r--r-- 1 0 0 1 Jun  1 00:00  lead", " lead", "file", 1, "rw-r--r--"},
      {"-rw-r--r-- 1 0 0 1 Jun  1 00:00 trail  ", "trail  ", "file", 1, "rw-r--r--"},
      {"-rw-r--r-- 1 0 0 1 Jun  1 00:00\ttab", "\ttab", "file", 1, "rw-r--r--"},
      {"-rw-r--r-- 1 0 0 1 Jun  1 00:00 ünï cödé", "ünï cödé", "file", 1, "rw-r--r--"},
      // Unicode white space separates fields like a space does.
      {"-rw-r--r--\u00a01\u30000\u20020 1\u2028Jun\u3000 1 00:00 wide", "wide", "file", 1, "rw-r--r--"},
  };
  for (const auto& c : cases) {
    auto e = one(c.line);
    ASSERT_TRUE(e) << c.line;
    EXPECT_EQ(e->name, c.name) << c.line;
    EXPECT_EQ(e->kind, c.kind) << c.line;
    EXPECT_EQ(e->size, c.size) << c.line;
    EXPECT_EQ(e->perms, c.perms) << c.line;
  }
}

TEST(LsParse, SkipsLinesItCannotRead) {
  // Several rows sit just past a limit: 18446744073709551616 is one more than 64 bits hold. The
  // multibyte rows have a character where the parser cuts by byte position, for instance across
  // the ninth permission byte, and must be refused rather than cut in half.
  const char* lines[] = {
      "total 24",
      "",
      "   ",
      "drwxr-xr-x 2 0 0 4096 Jun  1 00:00 ./",
      "drwxr-xr-x 2 0 0 4096 Jun  1 00:00 ../",
      "-rw-r--r-- 1 0 0 -5 Jun  1 00:00 minus",
      "-rw-r--r-- 1 0 0 18446744073709551616 Jun  1 00:00 toobig",
      "-rw-r--r-- 1 0 0 + Jun  1 00:00 sign",
      "-rw-r--r-- 1 0 0 5k Jun  1 00:00 unit",
      "crw-rw-rw- 1 0 0 1,",  // the minor number is missing
      "-rw-r--r-- 1 0 0 5 jan  1 00:00 lower",
      "-rw-r--r-- 1 0 0 5 Jan -1 00:00 negday",
      "-rw-r--r-- 1 0 0 5 Jan  1 00:00",
      "-rw-r--r-- 1 0 0 5 Jan  1 00:00 ",
      "-rw-r--r-- 1 0 0 5 Jan  1 :30 nohours",
      "-rw-r--r-- 1 0 0 5 Jan  1 12: nominutes",
      "-rw-r--r-- 1 0 0 5 Jan  1 x2019 badyear",
      "-rw-r--r-- 1 0 0 5 2023/11/20 08:15 slashdate",
      "-rw-r--r-- 1 0 0 5 2023-\u20ac01 08:15 euro",  // a three-byte character over bytes 5 to 7
      "-rw-r--r-- 1 0 0 5 2023-11-20 0815 nocolon",
      "-rw-r--r-- 1 0 0 5 20231120 08:15 eightbytes",
      "-rw-r--r-- 1 0 0 5 Jun  1",
      "-rw-r--r-- 1 0 0",
      "-rw-r--r-- 1 0",
      "-rw-r--r-- 1",
      "-rw-r--r--",
      "-rw-r--r- 1 0 0 5 Jun  1 00:00 ninebytes",
      "\u00e9rw-r--r-- 1 0 0 5 Jun  1 00:00 multibytetype",
      "-rw-r--r-\u00e9 1 0 0 5 Jun  1 00:00 splitperms",
      // Arithmetic that leaves 64 bits is refused, not wrapped.
      "-rw-r--r-- 1 0 0 5 Jan  1 1000000000000 hugeyear",
      "-rw-r--r-- 1 0 0 5 Jan  1 -9223372036854775808 minyear",
      "-rw-r--r-- 1 0 0 5 Jan  1 99999999999999999:00 hugehours",
      "-rw-r--r-- 1 0 0 5 Jan  1 9223372036854775808:00 hourrange",
  };
  for (const char* line : lines) EXPECT_FALSE(one(line)) << line;
}

TEST(LsParse, DropsNamesThatCannotBeInTheFolder) {
  // A server may print anything; a name with "/" or NUL would lead the page outside the folder.
  const std::string lines[] = {
      "-rw-r--r-- 1 0 0 1 Jun  1 00:00 ../../etc/passwd",
      "-rw-r--r-- 1 0 0 1 Jun  1 00:00 a/b",
      "drwxr-xr-x 2 0 0 1 Jun  1 00:00 /",
      "drwxr-xr-x 2 0 0 1 Jun  1 00:00 a//",
      "lrwxrwxrwx 1 0 0 1 Jun  1 00:00 a/b -> c",
      "lrwxrwxrwx 1 0 0 1 Jun  1 00:00 .. -> c",
      std::string("-rw-r--r-- 1 0 0 1 Jun  1 00:00 nul\0byte", 40),
  };
  for (const auto& line : lines) EXPECT_FALSE(one(line)) << line;
}

TEST(LsParse, SplitsLinesAndKeepsTheirOrder) {
  // Seven lines, three entries: the total, the two dot folders and the bogus line drop out. The
  // names are not in alphabetical order, so a parser that sorted would fail.
  const std::string listing =
      "total 12\n"
      "drwxr-xr-x 3 1000 1000 4096 Jun  1 00:00 ./\n"
      "drwxr-xr-x 9 0 0 4096 May  1 10:00 ../\n"
      "-rw-r--r-- 1 1000 1000 3 May  2 10:00 zeta\n"
      "bogus line\n"
      "drwxr-xr-x 2 1000 1000 4096 May  3 10:00 alpha/\n"
      "lrwxrwxrwx 1 1000 1000 5 May  4 10:00 mid -> zeta\n";
  auto lf = parse_ls_lines(listing, kNow);
  ASSERT_EQ(lf.size(), 3u);
  EXPECT_EQ(lf[0].name, "zeta");
  EXPECT_EQ(lf[1].name, "alpha");
  EXPECT_EQ(lf[2].name, "mid");

  std::string crlf;
  // Turns each "\n" into "\r\n" and copies the rest. The entries must come out equal, so the
  // carriage return may not reach the names.
  for (char c : listing) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(parse_ls_lines(crlf, kNow), lf);

  // A last line without a line feed counts; a carriage return at its end is then part of the name.
  auto last = parse_ls_lines("-rw-r--r-- 1 0 0 1 Jun  1 00:00 a\n-rw-r--r-- 1 0 0 1 Jun  1 00:00 b\r", kNow);
  ASSERT_EQ(last.size(), 2u);
  EXPECT_EQ(last[1].name, "b\r");
  EXPECT_TRUE(parse_ls_lines("", kNow).empty());
  EXPECT_TRUE(parse_ls_lines("\n\n\r\n", kNow).empty());
}

TEST(LsParse, TimeAndCalendarHelpers) {
  // Hours and minutes are not range-checked: "25:99" is 25 * 3600 + 99 * 60 = 95,940. The sign
  // belongs to the hours alone, so "-1:05" is -3,600 + 300 = -3,300.
  const std::pair<const char*, std::optional<std::int64_t>> times[] = {
      {"14:07", 50'820},   {"25:99", 95'940}, {"12:30:45", 45'000}, {"-1:05", -3'300},
      {"1:5", 3'900},      {"24:00", 86'400}, {"12", std::nullopt}, {":30", std::nullopt},
      {"12:", std::nullopt}, {"12:x5", std::nullopt}, {"-:05", std::nullopt}, {"1:-", std::nullopt},
  };
  for (const auto& [text, secs] : times) EXPECT_EQ(parse_hhmm(text), secs) << text;

  struct Civil {
    std::int64_t y;
    std::uint32_t m, d;
    std::int64_t t;
  };
  // Months and days outside their range roll over: month 13 is next January, month 0 the December
  // before, and day 0 of March 2024 is February 29th.
  const Civil days[] = {
      {1970, 1, 1, 0},           {1969, 12, 31, -86'400},  {2024, 13, 1, 1'735'689'600},
      {2024, 0, 1, 1'701'388'800}, {2024, 3, 0, 1'709'164'800}, {2023, 2, 29, 1'677'628'800},
      {2000, 2, 29, 951'782'400},  {-1, 1, 1, -62'198'755'200},
  };
  for (const auto& c : days) {
    EXPECT_EQ(unix_from_civil(c.y, c.m, c.d), c.t) << c.y << "-" << c.m << "-" << c.d;
    // Converts back and allows for the rollover: month 13 lands one year later and month 0 one
    // year earlier.
    EXPECT_EQ(year_of_unix(c.t), c.y + (c.m == 13) - (c.m == 0)) << c.t;
  }
  EXPECT_EQ(year_of_unix(1'735'689'599), 2024);
  // One second before 1970 belongs to 1969, so the division has to round down and not toward zero.
  EXPECT_EQ(year_of_unix(-1), 1969);
  EXPECT_FALSE(unix_from_civil(std::numeric_limits<std::int64_t>::max(), 1, 1));
  // The ends of the signed 64-bit range still have a year.
  EXPECT_EQ(year_of_unix(std::numeric_limits<std::int64_t>::max()), 292'277'026'596);
  EXPECT_EQ(year_of_unix(std::numeric_limits<std::int64_t>::min()), -292'277'022'657);

  // The rest keeps its leading blanks. That lets a caller take off exactly one space before a file
  // name and keep the others.
  EXPECT_EQ(next_field("  ab  cd"), (std::pair<std::string_view, std::string_view>{"ab", "  cd"}));
  EXPECT_EQ(next_field("\u3000x"), (std::pair<std::string_view, std::string_view>{"x", ""}));
  EXPECT_FALSE(next_field(" \t\u00a0\u2029"));
}

// GNU ls's own output, in both of its date styles, read back against what the files really are.
TEST(LsParse, ReadsRealLsOutput) {
  namespace fs = std::filesystem;
  // The process id keeps parallel runs apart, and the removal clears a folder left under the same
  // id.
  const fs::path dir = fs::temp_directory_path() / ("bm-ls-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "sub dir");
  std::ofstream(dir / "notes.txt") << "hello";
  std::ofstream(dir / " lead") << "";
  std::ofstream(dir / "a -> b") << "xy";
  fs::create_symlink("notes.txt", dir / "ln");
  // A name that would print a second, forged row, and one in Turkish that must stay as it is.
  std::ofstream(dir / "x\n-rw-r--r-- 1 0 0 5 Jan  1  2020 fake") << "";
  std::ofstream(dir / "\xc5\x9fi\xc5\x9f") << "";
  struct stat st {};
  ASSERT_EQ(::lstat((dir / "notes.txt").c_str(), &st), 0);
  // ls prints whole minutes in both styles, so the expected time is rounded down too: 125 becomes
  // 120.
  const std::int64_t mtime = st.st_mtime / 60 * 60;

  for (const char* style : {"", " --time-style=long-iso"}) {
    // The parser reads times as UTC, so ls has to print them in UTC. The path is quoted for the
    // shell.
    std::string cmd = std::string("TZ=UTC ") + brackmoor::files::kShellListCommand + "'" + dir.string() + "/'";
    // The option has to stand before " -- ", after which ls takes everything as a file name. For
    // the empty style this inserts nothing.
    cmd.insert(cmd.find(" -- "), style);
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_TRUE(p);
    std::string out;
    std::array<char, 4096> buf{};
    // Reads until fread returns 0, since a pipe may deliver the output in pieces.
    for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), p)) > 0;) out.append(buf.data(), n);
    ASSERT_EQ(::pclose(p), 0);

    // The files were made just now, so the real clock is needed here to give yearless dates the
    // right year.
    auto entries = parse_ls_lines(out, std::time(nullptr));
    std::map<std::string, ListEntry> by_name;
    for (const auto& e : entries) by_name[e.name] = e;
    // Six files and links plus "sub dir". The forged row would have made an eighth name, and a dot
    // folder would be counted as well.
    ASSERT_EQ(by_name.size(), 7u) << out;
    // ls prints "?" for the line feed in the name, which keeps the whole name on one row.
    EXPECT_EQ(by_name.count("x?-rw-r--r-- 1 0 0 5 Jan  1  2020 fake"), 1u) << out;
    EXPECT_EQ(by_name.count("\xc5\x9fi\xc5\x9f"), 1u) << out;
    EXPECT_EQ(by_name["notes.txt"].kind, "file");
    EXPECT_EQ(by_name["notes.txt"].size, 5u);
    EXPECT_EQ(by_name["notes.txt"].mtime, mtime) << out;
    // The owner is compared as a number, so the listing must show ids and not user names.
    EXPECT_EQ(by_name["notes.txt"].owner, std::to_string(st.st_uid));
    EXPECT_EQ(by_name["sub dir"].kind, "dir");
    EXPECT_EQ(by_name[" lead"].size, 0u);
    EXPECT_EQ(by_name["a -> b"].kind, "file");
    EXPECT_EQ(by_name["ln"].kind, "link");
  }
  fs::remove_all(dir);
}

}  // namespace
