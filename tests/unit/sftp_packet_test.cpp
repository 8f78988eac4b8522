// The SFTP wire decoder's bounds, the UTF-8 mend of server texts, and the permission text.
#include <gtest/gtest.h>

#include "files/sftp_fs.hpp"
#include "base/utf8.hpp"
#include "sftp/packet.hpp"

namespace brackmoor::sftp {
namespace {

std::vector<std::uint8_t> bytes(std::initializer_list<int> v) { return {v.begin(), v.end()}; }

TEST(SftpPacket, DecodersStopAtThePacketEnd) {
  // size flag with only four of its eight bytes
  EXPECT_FALSE(decode_attrs_payload(bytes({0, 0, 0, 1, 0, 0, 0, 5})));
  // a name count far beyond what the packet holds
  EXPECT_FALSE(decode_names(bytes({0x7f, 0xff, 0xff, 0xff, 0, 0, 0, 0})));
  // a string length running past the end
  EXPECT_FALSE(decode_handle(bytes({0, 0, 0, 9, 'a'})));
  // extended attributes with a huge count and no pairs
  EXPECT_FALSE(decode_attrs_payload(bytes({0x80, 0, 0, 0, 0xff, 0xff, 0xff, 0xff})));
  EXPECT_FALSE(parse_reply(bytes({101, 0, 0})));

  auto a = decode_attrs_payload(bytes({0, 0, 0, 0x0e, 0, 0, 3, 0xe8, 0, 0, 3, 0xe9, 0, 0, 0x81, 0xa4, 0, 0, 0, 1, 0, 0, 0, 2}));
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->size);
  EXPECT_EQ(a->uid, 1000u);
  EXPECT_EQ(a->gid, 1001u);
  EXPECT_EQ(a->permissions, 0100644u);
  EXPECT_EQ(a->mtime, 2u);

  // A status without message and language tag is taken; one with a broken message too, without it.
  auto s = decode_status(bytes({0, 0, 0, 2}));
  ASSERT_TRUE(s);
  EXPECT_EQ(status_text(*s), "No such file: ");
}

TEST(SftpPacket, StatusNames) {
  const char* want[] = {"Ok", "Eof", "No such file", "Permission denied", "Failure", "Bad message",
                        "No connection", "Connection lost", "Operation unsupported"};
  for (std::uint32_t code = 0; code < 9; ++code) EXPECT_EQ(status_name(code), want[code]);
  EXPECT_EQ(status_text({3, "no"}), "Permission denied: no");
}

TEST(SftpPacket, InvalidUtf8BecomesReplacementCharacters) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain é ü 漢 😀", "plain é ü 漢 😀"},
      {"\xff", "\xEF\xBF\xBD"},
      {"a\xC3", "a\xEF\xBF\xBD"},                       // truncated at the end
      {"\xE2\x82x", "\xEF\xBF\xBDx"},                   // one U+FFFD for the maximal prefix
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},         // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {std::string("n\0l", 3), std::string("n\0l", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
}

TEST(SftpListEntry, PermsKindsAndSkippedNames) {
  EXPECT_EQ(files::format_perms(0100644), "rw-r--r--");
  EXPECT_EQ(files::format_perms(0104755), "rwxr-xr-x");
  EXPECT_EQ(files::format_perms(01777), "rwxrwxrwx");
  EXPECT_EQ(files::format_perms(0), "---------");

  Attributes link;
  link.permissions = 0120777;
  EXPECT_EQ(files::sftp_list_entry("l", link)->kind, "link");
  Attributes dir;
  dir.permissions = 040700;
  dir.owner = "alice";
  dir.uid = 5;
  EXPECT_EQ(files::sftp_list_entry("d", dir)->kind, "dir");
  EXPECT_EQ(files::sftp_list_entry("d", dir)->owner, "alice");
  Attributes fifo;
  fifo.permissions = 010644;
  EXPECT_EQ(files::sftp_list_entry("p", fifo)->kind, "file");
  for (std::string bad : std::vector<std::string>{".", "..", "", "a/b", "/", std::string("a\0b", 3)})
    EXPECT_FALSE(files::sftp_list_entry(bad, {})) << bad;
}

}  // namespace
}  // namespace brackmoor::sftp
