/*
 * Ties the shell command in kOomProbe to the parser that reads its output. The command's text is
 * fixed character by character, the parser is fed written-out outputs, and the last test runs the
 * command through a real sh and awk and hands the printed text to the same parser. The print
 * format is therefore shared by both sides, and changing it in one place breaks a test here.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "servers/status.hpp"

using brackmoor::servers::kOomProbe;
using brackmoor::servers::parse_oom_probe;

namespace {

TEST(OomProbe, CommandLineIsExact) {
  EXPECT_EQ(kOomProbe.size(), 180u);
  EXPECT_EQ(std::string(kOomProbe),
            "A='{s=1} tolower($0) ~ /oom-kill|out of memory/ {n++; l=$0} END {print (s ? n+0 : \"-\"); print l}'; "
            "journalctl -k -q --since -7d 2>/dev/null | awk \"$A\"; dmesg 2>/dev/null | awk \"$A\"");
}

TEST(OomProbe, ParsesCountAndLastLine) {
  struct Case {
    const char* output;
    std::optional<std::uint32_t> count;
    std::optional<std::string> last;
  };
  // The output holds a count line and a last-match line for each log. The two results are picked
  // independently: the count from the first count line that parses, the text from the first match
  // line that is not blank. In "4294967296\nx\n9\ny" the first count is one too large for 32 bits,
  // so the count is 9 while the text is still x.
  const Case cases[] = {
      {"3\nOut of memory: Killed process 12\n0\n\n", 3, "Out of memory: Killed process 12"},
      {"-\n\n2\nring oom-kill line\n", 2, "ring oom-kill line"},
      {"-\n\n-\n\n", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"  7 \r\n  last  \r\n", 7, "last"},
      {"+5\n\n", 5, std::nullopt},
      {"4294967295\n\n", 4294967295u, std::nullopt},
      {"4294967296\nx\n9\ny", 9, "x"},
      {"0\n\n1\nring line", 0, "ring line"},
      {"abc\n\n", std::nullopt, std::nullopt},
      {"\xC2\xA0" "12\xE3\x80\x80\n", 12, std::nullopt},
      {"1\n", 1, std::nullopt},
      {"++1\n\n-1\n\n", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = parse_oom_probe(c.output);
    EXPECT_EQ(r.count, c.count) << c.output;
    EXPECT_EQ(r.last, c.last) << c.output;
  }
}

TEST(OomProbe, RunsAgainstRealShellAndAwk) {
  // The probe over a real sh with fake journalctl (two matches) and no dmesg output.
  auto dir = std::filesystem::temp_directory_path() / ("bm-oom-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    // Both streams close at the end of this block, so the scripts are complete on disk and no
    // longer open for writing when the shell executes them.
    std::ofstream j(dir / "journalctl");
    j << "#!/bin/sh\necho 'kernel: foo'\necho 'kernel: Memory cgroup out of memory: Killed process 1'\n"
         "echo 'kernel: OOM-KILL: constraint=x'\n";
    std::ofstream d(dir / "dmesg");
    d << "#!/bin/sh\nexit 1\n";
  }
  std::filesystem::permissions(dir / "journalctl", std::filesystem::perms::owner_all);
  std::filesystem::permissions(dir / "dmesg", std::filesystem::perms::owner_all);
  // The directory comes first in PATH so that its journalctl and dmesg hide the system's, while
  // awk is still found behind them.
  std::string cmd = "PATH=" + dir.string() + ":/usr/bin:/bin sh -c '" ;
  std::string quoted;
  for (char ch : kOomProbe) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  cmd += quoted + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[256];
  while (auto n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  // The first awk counts two matches and keeps the later one, which matches through tolower. The
  // second awk reads no line, so s stays unset and it prints "-" and an empty line.
  EXPECT_EQ(out, "2\nkernel: OOM-KILL: constraint=x\n-\n\n");
  auto r = parse_oom_probe(out);
  EXPECT_EQ(r.count, 2u);
  EXPECT_EQ(r.last, "kernel: OOM-KILL: constraint=x");
  std::filesystem::remove_all(dir);
}

}  // namespace
