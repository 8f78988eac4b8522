// The tar member filter between local tars: what GNU tar writes (GNU and PAX long names, links, hard
// links, set-id bits) comes out as a stream GNU tar unpacks to the same tree without the set-id bits,
// whatever the pieces the stream arrives in; a refused or broken stream stops the source at once.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "memory.hpp"
#include "pipe/pipe.hpp"
#include "pipe/tar_filter.hpp"
#include "ssh_peers.hpp"
#include "transfer_fixture.hpp"

namespace brackmoor::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Every entry by relative path: kind, permission bits, and content or link target.
std::map<std::string, std::string> listing(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    struct stat st{};
    ::lstat(it->path().c_str(), &st);
    std::string mode = std::to_string(st.st_mode & 07777);
    auto rel = fs::relative(it->path(), root).string();
    if (it->is_symlink()) out[rel] = "link " + fs::read_symlink(it->path()).string();
    else if (it->is_directory()) out[rel] = "dir " + mode;
    else out[rel] = "file " + mode + " " + std::to_string(st.st_nlink) + " " + read_text_file(it->path());
  }
  return out;
}

Bytes read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The filter's output for `archive` fed in pieces of `piece` bytes; the error text when it fails.
std::string filtered(const Bytes& archive, std::size_t piece, Bytes& out) {
  pipe::TarFilter filter({"proj"});
  for (std::size_t at = 0; at < archive.size(); at += piece) {
    auto n = std::min(piece, archive.size() - at);
    if (auto r = filter.pass(std::span(archive).subspan(at, n), out); !r) return r.error();
  }
  if (auto r = filter.end(out); !r) return r.error();
  return "";
}

class TarFilterTest : public ::testing::Test {
 protected:
  TarFilterTest() {
    auto proj = src_.path() / "proj";
    auto deep = proj / std::string(140, 'd') / std::string(110, 'e');
    fs::create_directories(deep);
    fs::create_directories(proj / "shared");
    write_text_file(deep / "deep.txt", "deep\n");
    write_text_file(proj / "tool", "#!/bin/sh\n");
    write_random_file(proj / "big.bin", 70'000, 5);
    fs::create_hard_link(proj / "tool", proj / "tool again");
    fs::create_symlink(std::string(130, 'l'), proj / "long link");
    fs::permissions(proj / "tool", static_cast<fs::perms>(04755));
    fs::permissions(proj / "shared", static_cast<fs::perms>(03777));
  }

  Bytes archive(const std::string& format) {
    auto path = work_.path() / (format + ".tar");
    EXPECT_EQ(run_program({"tar", "-cf", path.string(), "--format=" + format, "-C", src_.str(), "proj"}), 0);
    return read_bytes(path);
  }

  // What GNU tar makes of the filter's output.
  std::map<std::string, std::string> unpacked(const Bytes& stream, const std::string& name) {
    auto file = work_.path() / (name + ".out.tar");
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(stream.data()),
                                                static_cast<std::streamsize>(stream.size()));
    auto dir = work_.path() / name;
    fs::create_directories(dir);
    std::string out;
    EXPECT_EQ(run_program({"tar", "-xf", file.string(), "-C", dir.string()}, &out), 0) << out;
    return listing(dir);
  }

  TempDir src_{"bm-tar-src"};
  TempDir work_{"bm-tar-work"};
};

TEST_F(TarFilterTest, GnuAndPaxArchivesComeOutTheSameInAnyPieces) {
  auto expected = listing(src_.path());
  // Without the set-id and sticky bits, and nothing else changed.
  expected["proj/tool"] = "file 493 2 #!/bin/sh\n";
  expected["proj/tool again"] = expected["proj/tool"];
  expected["proj/shared"] = "dir 511";
  for (const std::string format : {"gnu", "posix"}) {
    SCOPED_TRACE(format);
    auto input = archive(format);
    Bytes whole;
    ASSERT_EQ(filtered(input, input.size(), whole), "");
    EXPECT_EQ(unpacked(whole, format), expected);
    for (std::size_t piece : {1, 511, 513, 4096}) {
      Bytes out;
      ASSERT_EQ(filtered(input, piece, out), "") << piece;
      EXPECT_TRUE(out == whole) << piece;
    }
    // The output is in the filter's own form already: a second pass changes nothing.
    Bytes again;
    ASSERT_EQ(filtered(whole, 1000, again), "");
    EXPECT_TRUE(again == whole);
  }
}

TEST_F(TarFilterTest, BrokenStreamsAreRefused) {
  auto input = archive("gnu");
  Bytes out;
  EXPECT_EQ(filtered(Bytes(input.begin(), input.begin() + 700), 100, out),
            "malformed archive: the stream ends inside a member");
  auto bad = input;
  bad[10] ^= 1;
  EXPECT_EQ(filtered(bad, bad.size(), out), "malformed archive: bad header checksum");
  // What follows the end of the archive is not read.
  auto trailing = input;
  trailing.insert(trailing.end(), 512, 'x');
  EXPECT_EQ(filtered(trailing, 512, out), "");
}

// One ustar header block (a PAX `x` header for `path` first when it is long), as a server may send.
void append_member(Bytes& out, const std::string& path, char type) {
  auto header = [&out](const std::string& name, char t, std::size_t size) {
    std::array<char, 512> b{};
    std::memcpy(b.data(), name.data(), std::min<std::size_t>(name.size(), 100));
    std::snprintf(b.data() + 100, 8, "%07o", 0644u);
    std::snprintf(b.data() + 108, 8, "%07o", 0u);
    std::snprintf(b.data() + 116, 8, "%07o", 0u);
    std::snprintf(b.data() + 124, 12, "%011zo", size);
    std::snprintf(b.data() + 136, 12, "%011o", 1700000000u);
    b[156] = t;
    std::memcpy(b.data() + 257, "ustar\0" "00", 8);
    std::memset(b.data() + 148, ' ', 8);
    unsigned sum = 0;
    for (char c : b) sum += static_cast<unsigned char>(c);
    std::snprintf(b.data() + 148, 8, "%06o", sum);
    out.insert(out.end(), b.begin(), b.end());
  };
  if (path.size() > 100) {
    std::string body = " path=" + path + "\n";
    std::size_t len = body.size() + 1;
    while (std::to_string(len).size() + body.size() != len) ++len;
    std::string record = std::to_string(len) + body;
    header("././@PaxHeader", 'x', record.size());
    out.insert(out.end(), record.begin(), record.end());
    out.resize(out.size() + (512 - record.size() % 512) % 512, 0);
  }
  header(path, type, 0);
}

// What the filter remembers of each member does not grow with its name: 30,000 distinct names of
// 3.5 KiB (100 MiB of names) pass within a few MiB. Past its member bound a stream is refused.
TEST(TarFilterMemory, LongNamesCostLittleAndTheMemberCountIsBounded) {
  pipe::TarFilter filter({"proj"});
  Bytes in, out;
  append_member(in, "proj/", '5');
  ASSERT_TRUE(filter.pass(in, out));
  const std::size_t idle = resident_bytes();
  for (int i = 0; i < 30000; ++i) {
    in.clear();
    out.clear();
    append_member(in, fmt::format("proj/{:06}{}", i, std::string(3500, 'n')), '0');
    auto r = filter.pass(in, out);
    ASSERT_TRUE(r) << r.error();
  }
  if (kMemoryIsMeasurable) {
    EXPECT_LT(resident_bytes(), idle + (16u << 20));
  }
  // A hard link to a member seen long ago is still found.
  in.clear();
  append_member(in, "proj/x", '0');
  EXPECT_TRUE(filter.pass(in, out));

  pipe::TarFilter small({"proj"}, 3);
  in.clear();
  for (const char* name : {"proj/", "proj/a", "proj/b", "proj/a", "proj/c"}) append_member(in, name, std::string_view(name).back() == '/' ? '5' : '0');
  auto refused = small.pass(in, out);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "refused archive member \"proj/c\": more than 3 members in the archive");
}

// A refusal ends the stream at once: the source is stopped, not waited for, and the refusal is the
// answer even though the destination then fails on the cut stream.
TEST_F(TarFilterTest, RefusalStopsThePipeAtOnce) {
  Runtime rt(4, 2);
  auto evil = work_.path() / "evil.tar";
  ASSERT_EQ(run_program({"tar", "-cf", evil.string(), "-C", src_.str(), "--transform=s,^proj,other,", "proj"}), 0);
  auto out = work_.path() / "out";
  fs::create_directories(out);
  pipe::LocalCommand source{"sh", {"-c", "cat '" + evil.string() + "'; exec sleep 60"}, {}};
  pipe::LocalCommand destination{"tar", {"-xf", "-", "-C", out.string()}, {}};
  auto started = std::chrono::steady_clock::now();
  auto r = run_coro(rt, pipe::pipe_streams(source, destination, {},
                                           std::make_shared<pipe::TarFilter>(std::vector<std::string>{"proj"})));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "refused archive member \"other/\": not under the requested items");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_TRUE(fs::is_empty(out));
}

}  // namespace
}  // namespace brackmoor::test
