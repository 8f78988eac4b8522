// Folder trees and copies against a real sshd, with SFTP and in shell mode (the tar streams never use
// SFTP, but the session must work either way): trees with links, empty folders, blanks and quotes
// in names arrive byte-exact with links kept as links; copies within one server and between two;
// a hostile archive from the server stays inside the chosen folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ssh_session.hpp"
#include "transfer_fixture.hpp"

namespace brackmoor::test {
namespace {

namespace fs = std::filesystem;

// Every entry under `root` by relative path: "dir", "link -> target" or the file's digest.
std::map<std::string, std::string> tree_listing(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    auto rel = fs::relative(it->path(), root).string();
    if (it->is_symlink()) out[rel] = "link -> " + fs::read_symlink(it->path()).string();
    else if (it->is_directory()) out[rel] = "dir";
    else out[rel] = sha256_of_file(it->path());
  }
  return out;
}

// The items most likely to go wrong on the way: names with blanks and quotes, a link inside the
// tree and one pointing outside it (dangling on purpose), an empty folder, and a lone top file.
void make_tree(const fs::path& parent) {
  auto dir = parent / "dir with space";
  fs::create_directories(dir / "empty folder");
  fs::create_directories(dir / "sub 'q'");
  write_random_file(dir / "it's a \"file\".bin", 300'000, 3);
  write_text_file(dir / "sub 'q'" / "inner.txt", "inner\n");
  fs::create_symlink("it's a \"file\".bin", dir / "link to file");
  fs::create_symlink("/nonexistent/target", dir / "dangling link");
  write_text_file(parent / "top 'file'", "top\n");
}

std::map<std::string, std::string> listing_of_items(const fs::path& parent) {
  std::map<std::string, std::string> out;
  for (const char* item : {"dir with space", "top 'file'"}) {
    out[item] = fs::is_directory(parent / item) ? "dir" : sha256_of_file(parent / item);
    if (fs::is_directory(parent / item))
      for (auto& [k, v] : tree_listing(parent / item)) out[std::string(item) + "/" + k] = v;
  }
  return out;
}

class TreeTransfer : public ::testing::TestWithParam<bool> {
 protected:
  TreeTransfer() : bed_(SshServer::Options{.sftp = GetParam()}) {}
  void SetUp() override {
    session_ = bed_.session();
    remote_dir_ = test_user().home / ("bm-tree-" + std::to_string(::getpid()) + (GetParam() ? "-sftp" : "-shell"));
    as_user("mkdir -p '" + remote_dir_.string() + "'");
  }
  void TearDown() override { fs::remove_all(remote_dir_); }

  static void as_user(const std::string& cmd) { run_program({"su", test_user().name, "-c", cmd}); }

  std::vector<json> progress(int channel) {
    std::vector<json> out;
    for (auto& m : bed_.backend().host().channel(channel)->messages()) out.push_back(m.value);
    return out;
  }
  // Every message names the same estimate, and the last one everything delivered.
  void expect_stream_progress(int channel) {
    auto msgs = progress(channel);
    ASSERT_FALSE(msgs.empty());
    for (auto& m : msgs) EXPECT_EQ(m["total"], msgs.front()["total"]);
    EXPECT_GT(msgs.back()["done"].get<std::uint64_t>(), 300'000u);
    EXPECT_GT(msgs.front()["total"].get<std::uint64_t>(), 300'000u);
  }

  SshTestBed bed_;
  std::string session_;
  fs::path remote_dir_;
  TempDir local_{"bm-tree"};
};

TEST_P(TreeTransfer, UploadAndDownloadKeepTheTreeExactly) {
  auto src = local_.path() / "src";
  make_tree(src);
  auto up = remote_dir_ / "up";
  as_user("mkdir '" + up.string() + "'");
  auto u = bed_.backend().call(
      "fs_upload_tree", {{"sessionId", session_},
                         {"locals", {(src / "dir with space").string() + "/", (src / "top 'file'").string()}},
                         {"remoteDir", up.string()},
                         {"onProgress", {{"channel", 1}}}});
  ASSERT_TRUE(u) << u.error();
  EXPECT_EQ(listing_of_items(up), listing_of_items(src));
  expect_stream_progress(1);

  // Into a folder that does not exist yet, two levels deep.
  auto back = local_.path() / "back" / "nested";
  auto d = bed_.backend().call(
      "fs_download_tree", {{"sessionId", session_},
                           {"remotes", {(up / "dir with space").string(), (up / "top 'file'").string()}},
                           {"localDir", back.string()},
                           {"onProgress", {{"channel", 2}}}});
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(listing_of_items(back), listing_of_items(src));
  expect_stream_progress(2);
  // The archive names the remote user as owner; we extract as ourselves, whoever we are.
  struct stat st{};
  ASSERT_EQ(::lstat((back / "dir with space" / "it's a \"file\".bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, ::geteuid());
}

TEST_P(TreeTransfer, FailuresComeFromTheUnpackingTar) {
  auto src = local_.path() / "src";
  make_tree(src);
  auto u = bed_.backend().call("fs_upload_tree", {{"sessionId", session_},
                                                  {"locals", {(src / "top 'file'").string()}},
                                                  {"remoteDir", (remote_dir_ / "missing").string()},
                                                  {"onProgress", {{"channel", 1}}}});
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error().rfind("destination: tar: ", 0), 0u) << u.error();

  auto d = bed_.backend().call("fs_download_tree", {{"sessionId", session_},
                                                    {"remotes", {(remote_dir_ / "absent").string()}},
                                                    {"localDir", (local_.path() / "x").string()},
                                                    {"onProgress", {{"channel", 2}}}});
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().rfind("source: tar: ", 0), 0u) << d.error();
}

// A server that dies mid-stream: the download ends soon, saying what happened and where.
TEST_P(TreeTransfer, ServerKilledMidDownloadSaysTheConnectionWasLost) {
  auto big = remote_dir_ / "big";
  fs::create_directories(big);
  write_random_file(big / "data.bin", 300ull << 20);
  auto running = bed_.backend().start("fs_download_tree", {{"sessionId", session_},
                                                           {"remotes", {big.string()}},
                                                           {"localDir", (local_.path() / "back").string()},
                                                           {"onProgress", {{"channel", 3}}}});
  ASSERT_TRUE(bed_.backend().host().channel(3)->wait_for([](auto& m) { return !m.empty(); }));
  bed_.server().kill();
  ASSERT_EQ(running.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  auto r = running.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), fmt::format("source: connection to 127.0.0.1:{} lost", bed_.server().port()));
}

TEST_P(TreeTransfer, CopyWithinOneServerAndBetweenTwo) {
  auto src = remote_dir_ / "src";
  as_user("mkdir '" + src.string() + "' '" + (remote_dir_ / "dst").string() + "' '" +
          (remote_dir_ / "dst2").string() + "'");
  make_tree(src);
  run_program({"chown", "-R", "-h", test_user().name, src.string()});

  // A second tab of the same saved server: one `cp -a` and one message.
  auto again = bed_.connect("pw");
  ASSERT_TRUE(again) << again.error();
  auto c = bed_.backend().call("fs_copy", {{"srcSession", session_},
                                           {"srcPaths", {(src / "dir with space").string(), (src / "top 'file'").string()}},
                                           {"dstSession", again->get<std::string>()},
                                           {"dstDir", (remote_dir_ / "dst").string() + "/"},
                                           {"onProgress", {{"channel", 1}}}});
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(listing_of_items(remote_dir_ / "dst"), listing_of_items(src));
  auto msgs = progress(1);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].dump(), R"({"done":1,"total":1})");

  // Another server: a tar stream from one connection to the other.
  SshServer other(SshServer::Options{.sftp = GetParam()});
  bed_.save("other", "password", std::nullopt, test_user().password, "127.0.0.1", other.port());
  auto other_session = bed_.connect("other");
  ASSERT_TRUE(other_session) << other_session.error();
  c = bed_.backend().call("fs_copy", {{"srcSession", session_},
                                      {"srcPaths", {(src / "dir with space").string(), (src / "top 'file'").string()}},
                                      {"dstSession", other_session->get<std::string>()},
                                      {"dstDir", (remote_dir_ / "dst2").string()},
                                      {"onProgress", {{"channel", 2}}}});
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(listing_of_items(remote_dir_ / "dst2"), listing_of_items(src));
  expect_stream_progress(2);

  c = bed_.backend().call("fs_copy", {{"srcSession", session_},
                                      {"srcPaths", {(src / "absent").string()}},
                                      {"dstSession", again->get<std::string>()},
                                      {"dstDir", (remote_dir_ / "dst").string()},
                                      {"onProgress", {{"channel", 3}}}});
  ASSERT_FALSE(c);
  EXPECT_NE(c.error().find("absent"), std::string::npos) << c.error();
  EXPECT_TRUE(progress(3).empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, TreeTransfer, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Sftp" : "Shell"; });

// A server whose tar hands back a prepared archive: members that climb out with "..", name an
// absolute path, or write through a link they planted must all stay inside the target folder.
TEST(HostileArchive, MembersNeverLeaveTheTargetFolder) {
  TempDir work("bm-hostile");
  auto outside = work.path() / "outside";
  fs::create_directories(outside);
  auto archive = work.path() / "evil.tar";
  run_program({"python3", "-c",
               "import io, sys, tarfile\n"
               "out, path = sys.argv[1], sys.argv[2]\n"
               "with tarfile.open(path, 'w') as t:\n"
               "    def add(name):\n"
               "        i = tarfile.TarInfo(name); i.size = 2; t.addfile(i, io.BytesIO(b'x\\n'))\n"
               "    add('ok.txt')\n"
               "    add('../escape.txt')\n"
               "    add(out + '/abs.txt')\n"
               "    l = tarfile.TarInfo('ln'); l.type = tarfile.SYMTYPE; l.linkname = out; t.addfile(l)\n"
               "    add('ln/through.txt')\n",
               outside.string(), archive.string()});
  auto bin = work.path() / "bin";
  fs::create_directories(bin);
  write_text_file(bin / "tar", "#!/bin/sh\nexec cat '" + archive.string() + "'\n");
  fs::permissions(bin / "tar", static_cast<fs::perms>(0755));
  fs::permissions(work.path(), fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
  fs::permissions(archive, fs::perms::others_read, fs::perm_options::add);

  SshTestBed bed(SshServer::Options{.sftp = false, .fake_bin = bin});
  auto session = bed.session();
  auto target = work.path() / "target" / "inner";
  auto d = bed.backend().call("fs_download_tree", {{"sessionId", session},
                                                   {"remotes", {"/srv/anything"}},
                                                   {"localDir", target.string()},
                                                   {"onProgress", {{"channel", 1}}}});
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().rfind("destination: tar: ", 0), 0u) << d.error();
  EXPECT_TRUE(fs::exists(target / "ok.txt"));
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_FALSE(fs::exists(work.path() / "target" / "escape.txt"));
  EXPECT_FALSE(fs::exists(work.path() / "escape.txt"));
}

}  // namespace
}  // namespace brackmoor::test
