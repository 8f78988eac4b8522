/*
 * Checks the quoting of a word for a POSIX shell and the choice of the last name in a remote path.
 * Quoting is tested against exact text and then by letting a real shell print the word back, so
 * both its form and its meaning are fixed.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "base/quote.hpp"

namespace {

using brackmoor::remote_basename;
using brackmoor::shell_quote;

TEST(ShellQuote, WrapsInSingleQuotes) {
  // Nothing can be escaped inside single quotes, so a quote in the input closes the word, adds \'
  // outside it and opens it again: a'b becomes 'a'\''b'. An empty input still gives '', because
  // without it the argument would vanish.
  const std::pair<std::string, std::string> cases[] = {
      {"", "''"},
      {"a'b", "'a'\\''b'"},
      {"it's", "'it'\\''s'"},
      {"''", "''\\'''\\'''"},
      {"a\nb", "'a\nb'"},
      {"$x `y` \\z \"w\"", "'$x `y` \\z \"w\"'"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(shell_quote(in), out) << in;
}

// What a real POSIX shell makes of the quoted word: exactly the original bytes, as one word, with
// nothing run on the way.
TEST(ShellQuote, RoundTripsHostileNamesThroughSh) {
  // Two of the names hold a command that would create this file if the shell ran it, and the last
  // check of the test looks for it.
  const std::string marker =
      (std::filesystem::temp_directory_path() / ("bm-quote-" + std::to_string(::getpid()))).string();
  const std::string names[] = {
      "",
      "'",
      "it's 'quoted' ''",
      "  spaces  ",
      "line\nfeed\n",
      "\ttab\r",
      "-n",
      "--",
      "-e \\n \\c",
      "%s %d %%",
      "$(touch " + marker + ")",
      "`touch " + marker + "`",
      "$HOME ${PATH} $0 $$ $'x'",
      "a;b|c&d>e<f(g)h{i}",
      "* ? [a-z] ~ ! # \"",
      "\\'\\",
      std::string("\xff\xfe\x80 \xc3 bad utf-8"),
  };
  for (const auto& name : names) {
    // The brackets show leading and trailing blanks, and they also reveal a split word: printf
    // repeats its format for further arguments, so a and b would print as [a][b].
    const std::string cmd = "printf '[%s]' " + shell_quote(name);
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_TRUE(p);
    std::string out;
    std::array<char, 256> buf{};
    for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), p)) > 0;) out.append(buf.data(), n);
    EXPECT_EQ(::pclose(p), 0) << name;
    EXPECT_EQ(out, "[" + name + "]");
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(RemoteBasename, LastNameOrBadPath) {
  const std::pair<std::string, std::string> names[] = {
      {"/a/b/", "b"}, {"/a/b//", "b"}, {"file.txt", "file.txt"}, {"name", "name"},
      {"/top", "top"}, {"a/b c", "b c"}, {"//x", "x"},
  };
  for (const auto& [path, last] : names) {
    auto r = remote_basename(path);
    ASSERT_TRUE(r.ok()) << path;
    EXPECT_EQ(*r, last);
  }
  // Once the slashes are dropped these paths leave no name, so they give an error that quotes the
  // path as it was passed.
  for (const std::string path : {"/", "//", ""}) {
    auto r = remote_basename(path);
    ASSERT_FALSE(r.ok()) << path;
    EXPECT_EQ(r.error(), "bad path " + path);
  }
}

}  // namespace
