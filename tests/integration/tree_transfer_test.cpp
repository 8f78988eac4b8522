// Folder trees and copies against a real sshd, with SFTP and in shell mode (the tar streams never use
// SFTP, but the session must work either way): trees with links, empty folders, blanks and quotes
// in names arrive byte-exact with links kept as links; copies within one server and between two;
// crafted archives from a server reach neither beyond the requested items nor through a link, onto
// a destination whose tools are GNU's or BusyBox's, and leave no link pointing out of the tree; a
// transfer that fails half-way changes nothing; a copy onto a slow server keeps the backend's memory
// bounded.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/heap.hpp"
#include "memory.hpp"
#include "ssh_session.hpp"
#include "transfer_fixture.hpp"

namespace brackmoor::test {
namespace {

namespace fs = std::filesystem;

// Every entry under `root` by relative path: "dir", "link -> target" or the file's digest.
std::map<std::string, std::string> tree_listing(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    auto rel = it->path().lexically_relative(root).string();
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

// What a tree from a server brings of `make_tree`: a link whose target is absolute is left out.
std::map<std::string, std::string> without_absolute_link(std::map<std::string, std::string> listing) {
  EXPECT_EQ(listing.erase("dir with space/dangling link"), 1u);
  return listing;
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
  EXPECT_EQ(listing_of_items(back), without_absolute_link(listing_of_items(src)));
  expect_stream_progress(2);
  // The archive names the remote user as owner; we extract as ourselves, whoever we are.
  struct stat st{};
  ASSERT_EQ(::lstat((back / "dir with space" / "it's a \"file\".bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, ::geteuid());
}

// A missing remote folder is found when the staging folder cannot be made in it.
TEST_P(TreeTransfer, FailuresNameTheirEnd) {
  auto src = local_.path() / "src";
  make_tree(src);
  auto u = bed_.backend().call("fs_upload_tree", {{"sessionId", session_},
                                                  {"locals", {(src / "top 'file'").string()}},
                                                  {"remoteDir", (remote_dir_ / "missing").string()},
                                                  {"onProgress", {{"channel", 1}}}});
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error().rfind("destination: mkdir: ", 0), 0u) << u.error();
  EXPECT_NE(u.error().find("No such file or directory"), std::string::npos) << u.error();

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
  EXPECT_EQ(listing_of_items(remote_dir_ / "dst2"), without_absolute_link(listing_of_items(src)));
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

// Crafted archives from a server whose `tar` always answers with the archive of the current case.
// Each goes through fs_download_tree into a local folder and through fs_copy onto two more servers,
// one with GNU tools and one whose tar and shell tools are BusyBox's (whose tar follows a link where
// a folder member arrives); every target already holds a `.bashrc`, a kept file and a link `proj/s`
// to a folder outside.
class HostileArchive : public ::testing::Test {
 protected:
  struct Case {
    std::string name;
    std::string format;   // "pax" or "gnu": how python's tarfile writes long names
    std::string members;  // python: d(), f(), sym(), hard(), chr() add members, cut_at(n) cuts the
                          // archive after n bytes; `outside` is a path
    std::string refused;  // the whole error message ("{outside}" stands for that path), or "" when fine
    std::string absent;   // a path under the target that must not appear, or ""
    std::function<void(const fs::path& target)> check = {};
  };

  HostileArchive() {
    fs::create_directories(bin_);
    write_text_file(bin_ / "tar", "#!/bin/sh\nexec cat '" + archive_.string() + "'\n");
    fs::permissions(bin_ / "tar", static_cast<fs::perms>(0755));
    fs::create_directories(busybox_bin_);
    for (const char* tool : {"sh", "tar", "mkdir", "mv", "rm", "chmod", "touch", "stat", "find"})
      fs::create_symlink("/bin/busybox", busybox_bin_ / tool);
    busybox_ = std::make_unique<SshServer>(SshServer::Options{.sftp = false, .fake_bin = busybox_bin_});
    source_ = std::make_unique<SshTestBed>(SshServer::Options{.sftp = false, .fake_bin = bin_});
    session_ = source_->session();
    for (auto [id, port] : {std::pair{"GNU", other_.port()}, std::pair{"BusyBox", busybox_->port()}}) {
      source_->save(id, "password", std::nullopt, test_user().password, "127.0.0.1", port);
      auto connected = source_->connect(id);
      EXPECT_TRUE(connected) << connected.error();
      if (connected) destinations_.push_back({id, connected->get<std::string>()});
    }
  }
  ~HostileArchive() override { fs::remove_all(remote_); }

  // The archive of every case, for each target's outside folder, in one run of python (its start
  // is slow): case i for outsides[k] into `archive_of(i, k)`.
  void write_archives(const std::vector<Case>& cases, const std::vector<fs::path>& outsides) {
    std::vector<std::string> argv = {
        "python3", "-c",
        "import io, sys, tarfile\n"
        "args = sys.argv[1:]\n"
        "for k in range(0, len(args), 4):\n"
        "    path, fmt, outside, members = args[k:k + 4]\n"
        "    t = tarfile.open(path, 'w', format=tarfile.GNU_FORMAT if fmt == 'gnu' else tarfile.PAX_FORMAT)\n"
        "    def add(name, type=tarfile.REGTYPE, data=b'', mode=0o644, link='', pax=None):\n"
        "        i = tarfile.TarInfo(name); i.type = type; i.mode = mode; i.linkname = link\n"
        "        i.size = len(data); i.pax_headers = pax or {}\n"
        "        t.addfile(i, io.BytesIO(data) if data else None)\n"
        "    def d(name, mode=0o755): add(name, tarfile.DIRTYPE, mode=mode)\n"
        "    def f(name, mode=0o644, pax=None, data=b'x\\n'): add(name, data=data, mode=mode, pax=pax)\n"
        "    def sym(name, link): add(name, tarfile.SYMTYPE, link=link)\n"
        "    def hard(name, link): add(name, tarfile.LNKTYPE, link=link)\n"
        "    def chr(name): add(name, tarfile.CHRTYPE)\n"
        "    cut = []\n"
        "    def cut_at(n): cut.append(n)\n"
        "    exec(members)\n"
        "    t.close()\n"
        "    if cut:\n"
        "        with open(path, 'r+b') as out: out.truncate(cut[0])\n"};
    for (std::size_t i = 0; i < cases.size(); ++i)
      for (std::size_t k = 0; k < outsides.size(); ++k)
        argv.insert(argv.end(), {archive_of(i, k).string(), cases[i].format, outsides[k].string(), cases[i].members});
    ASSERT_EQ(run_program(argv), 0);
  }
  fs::path archive_of(std::size_t i, std::size_t k) const {
    return work_.path() / (std::to_string(i) + "-" + std::to_string(k) + ".tar");
  }

  // What both targets hold before the transfer. Everything belongs to the test user, so a write
  // through a link or outside the target would succeed if anything tried one.
  static void prepare(const fs::path& target, const fs::path& outside) {
    fs::remove_all(outside);
    fs::create_directories(target / "proj");
    fs::create_directories(outside);
    write_text_file(target / ".bashrc", "mine\n");
    write_text_file(target / "proj" / "keep.txt", "keep\n");
    if (!fs::is_symlink(target / "proj" / "s")) fs::create_symlink(outside, target / "proj" / "s");
    run_program({"chown", "-R", "-h", test_user().name, target.parent_path().string(), outside.string()});
  }

  // The archive of `c` through one transfer into `target`.
  void expect_case(const Case& c, const fs::path& archive, const std::string& command, json args,
                   const fs::path& target, const fs::path& outside) {
    SCOPED_TRACE(command);
    prepare(target, outside);
    fs::copy_file(archive, archive_, fs::copy_options::overwrite_existing);
    fs::permissions(archive_, fs::perms::others_read, fs::perm_options::add);
    auto before = tree_listing(target);
    auto r = source_->backend().call(command, std::move(args));
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_FALSE(fs::exists(target.parent_path() / "escape.txt"));
    EXPECT_EQ(read_text_file(target / ".bashrc"), "mine\n");
    if (!c.absent.empty()) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(target / c.absent)));
    }
    for (auto& e : fs::directory_iterator(target))
      EXPECT_EQ(e.path().filename().string().rfind(".brackmoor-staging", 0), std::string::npos);
    if (c.refused.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(read_text_file(target / "proj" / "keep.txt"), "keep\n");
      if (c.check) c.check(target);
      return;
    }
    ASSERT_FALSE(r);
    std::string refused = c.refused;
    if (auto at = refused.find("{outside}"); at != std::string::npos) refused.replace(at, 9, outside.string());
    EXPECT_EQ(r.error(), refused);
    // Nothing of what came before the refused member or the cut.
    EXPECT_EQ(tree_listing(target), before);
  }

  // The copy of case `c` from the hostile server onto each destination, under `remote_`/{folder}-{k}.
  void expect_copies(const Case& c, const fs::path& archive, const std::string& folder) {
    for (std::size_t k = 0; k < destinations_.size(); ++k) {
      SCOPED_TRACE(destinations_[k].tools);
      auto dst = remote_ / (folder + "-" + std::to_string(k)) / "target";
      expect_case(c, archive, "fs_copy",
                  {{"srcSession", session_}, {"srcPaths", {"/srv/proj"}}, {"dstSession", destinations_[k].session},
                   {"dstDir", dst.string()}, {"onProgress", {{"channel", 2}}}},
                  dst, remote_ / "outside");
    }
  }

  fs::path remote_ = test_user().home / ("bm-hostile-" + std::to_string(::getpid()));
  TempDir work_{"bm-hostile"};
  fs::path bin_ = work_.path() / "bin";
  fs::path archive_ = work_.path() / "current.tar";
  fs::path busybox_bin_ = work_.path() / "busybox-bin";
  SshServer other_{SshServer::Options{.sftp = false}};
  std::unique_ptr<SshServer> busybox_;
  std::unique_ptr<SshTestBed> source_;
  std::string session_;
  struct Destination {
    std::string tools, session;
  };
  std::vector<Destination> destinations_;
};

TEST_F(HostileArchive, OnlyRequestedMembersArriveAndNeverThroughALink) {
  const std::string long_dir = "proj/" + std::string(150, 'n');
  const std::string long_file = long_dir + "/" + std::string(120, 'm') + ".txt";
  const std::string long_members = "d('proj'); d('" + long_dir + "'); f('" + long_file + "')";
  auto long_names = [long_file](const fs::path& target) { EXPECT_EQ(read_text_file(target / long_file), "x\n"); };
  const std::string outside_long = "../" + std::string(120, 'e');
  const std::vector<Case> cases = {
      {"beside the requested names", "pax", "d('proj'); f('proj/a'); f('.bashrc')",
       "refused archive member \".bashrc\": not under the requested items", ""},
      {"dot-dot", "pax", "d('proj'); f('proj/../../escape.txt')",
       "refused archive member \"proj/../../escape.txt\": the name holds \"..\"", ""},
      {"absolute", "pax", "f(outside + '/abs.txt')", "refused archive member \"{outside}/abs.txt\": absolute name", ""},
      {"a link, then a file under it", "pax", "d('proj'); sym('proj/t', outside); f('proj/t/file')",
       "refused archive member \"proj/t/file\": its folder is not a folder earlier in the archive", ""},
      {"a file under the target's link", "pax", "d('proj'); f('proj/s/file')",
       "refused archive member \"proj/s/file\": its folder is not a folder earlier in the archive", ""},
      {"a folder member replaces the target's link", "pax", "d('proj'); d('proj/s'); f('proj/s/file')", "", "",
       [](const fs::path& target) {
         EXPECT_TRUE(fs::is_directory(fs::symlink_status(target / "proj" / "s")));
         EXPECT_EQ(read_text_file(target / "proj" / "s" / "file"), "x\n");
       }},
      {"a hard link to outside", "pax", "d('proj'); hard('proj/h', '/etc/passwd')",
       "refused archive member \"proj/h\": hard link to a name that is not an earlier file in the archive", "proj/h"},
      {"a hard link to an earlier member", "pax", "d('proj'); f('proj/a'); hard('proj/b', 'proj/a')", "", "",
       [](const fs::path& target) { EXPECT_TRUE(fs::equivalent(target / "proj" / "a", target / "proj" / "b")); }},
      {"a device node", "pax", "d('proj'); chr('proj/null')", "refused archive member \"proj/null\": character device",
       "proj/null"},
      {"set-id and sticky bits", "pax", "d('proj', 0o2775); d('proj/shared', 0o1777); f('proj/tool', 0o4755)", "", "",
       [](const fs::path& target) {
         for (const char* p : {"proj", "proj/shared", "proj/tool"}) {
           struct stat st{};
           ASSERT_EQ(::lstat((target / p).c_str(), &st), 0) << p;
           EXPECT_EQ(st.st_mode & 07000, 0u) << p;
         }
       }},
      {"long names in PAX headers", "pax", long_members, "", "", long_names},
      {"long names in GNU headers", "gnu", long_members, "", "", long_names},
      {"a PAX path that climbs out", "pax", "d('proj'); f('proj/ok.txt', pax={'path': '../escape.txt'})",
       "refused archive member \"../escape.txt\": the name holds \"..\"", "proj/ok.txt"},
      {"a GNU long name that climbs out", "gnu", "d('proj'); f('" + outside_long + "')",
       "refused archive member \"" + outside_long + "\": the name holds \"..\"", ""},
      // Once unpacked straight into the target, a cut stream had replaced keep.txt by a part of it.
      {"a stream cut inside a member", "pax", "d('proj'); f('proj/keep.txt', data=b'y' * 100000); cut_at(60000)",
       "malformed archive: the stream ends inside a member", ""},
      {"links that leave the tree are left out", "pax",
       "d('proj'); d('proj/sub'); f('proj/sub/f'); sym('proj/abs', outside); sym('proj/up', '../x');"
       "sym('proj/upup', '../../x'); sym('proj/mid', 'sub/../../x'); sym('proj/top', '..'); sym('proj/in', 'sub/f');"
       "sym('proj/back', '../proj/sub'); sym('proj/sub/up', '../in'); sym('proj/dot', './.')",
       "", "", [](const fs::path& target) {
         for (const char* gone : {"abs", "up", "upup", "mid", "top"})
           EXPECT_FALSE(fs::exists(fs::symlink_status(target / "proj" / gone))) << gone;
         for (auto [name, to] : {std::pair{"in", "sub/f"}, {"back", "../proj/sub"}, {"sub/up", "../in"}, {"dot", "./."}})
           EXPECT_EQ(fs::read_symlink(target / "proj" / name), to) << name;
       }},
  };
  const fs::path outside = work_.path() / "outside", remote_outside = remote_ / "outside";
  write_archives(cases, {outside, remote_outside});
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    auto target = work_.path() / ("down-" + std::to_string(i)) / "target";
    expect_case(c, archive_of(i, 0), "fs_download_tree",
                {{"sessionId", session_}, {"remotes", {"/srv/proj"}}, {"localDir", target.string()},
                 {"onProgress", {{"channel", 1}}}},
                target, outside);
    expect_copies(c, archive_of(i, 1), "copy-" + std::to_string(i));
  }
}

// Two copies from the same server: the first brings a link to a folder outside (left out now), the
// second a folder of that name with a file in it. A tar that follows links (BusyBox's) wrote the
// file outside; the target's own link `proj/s` shows the same without the first copy. Uploads unpack
// on the server the same way.
TEST_F(HostileArchive, TwoCopiesAndAnUploadStayInTheTarget) {
  const fs::path outside = remote_ / "outside";
  const std::vector<Case> cases = {
      {"a link out", "pax", "d('proj'); sym('proj/link', outside)", "", "",
       [](const fs::path& target) { EXPECT_FALSE(fs::exists(fs::symlink_status(target / "proj" / "link"))); }},
      {"a folder where the link was", "pax", "d('proj'); d('proj/link'); f('proj/link/pwned')", "", "",
       [](const fs::path& target) {
         EXPECT_TRUE(fs::is_directory(fs::symlink_status(target / "proj" / "link")));
         EXPECT_EQ(read_text_file(target / "proj" / "link" / "pwned"), "x\n");
       }},
  };
  write_archives(cases, {outside});
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    expect_copies(cases[i], archive_of(i, 0), "two");
  }

  auto local = work_.path() / "up";
  fs::create_directories(local / "proj" / "s");
  write_text_file(local / "proj" / "s" / "pwned", "up\n");
  const Case upload{"an upload onto the target's link", "", "", "", "", [](const fs::path& target) {
                      EXPECT_TRUE(fs::is_directory(fs::symlink_status(target / "proj" / "s")));
                      EXPECT_EQ(read_text_file(target / "proj" / "s" / "pwned"), "up\n");
                    }};
  for (std::size_t k = 0; k < destinations_.size(); ++k) {
    SCOPED_TRACE(destinations_[k].tools);
    auto dst = remote_ / ("up-" + std::to_string(k)) / "target";
    expect_case(upload, archive_of(0, 0), "fs_upload_tree",
                {{"sessionId", destinations_[k].session}, {"locals", {(local / "proj").string()}},
                 {"remoteDir", dst.string()}, {"onProgress", {{"channel", 3}}}},
                dst, outside);
  }
}

// A download that dies half-way leaves the target exactly as it was: the old file of the same name
// stays, nothing new appears, and the staging folder is gone.
TEST(TreeDownload, KilledStreamLeavesTheTargetAsItWas) {
  SshTestBed bed(SshServer::Options{.sftp = false});
  auto session = bed.session();
  auto remote = test_user().home / ("bm-killed-" + std::to_string(::getpid()));
  fs::create_directories(remote / "proj");
  write_text_file(remote / "proj" / "a.txt", "new\n");
  write_random_file(remote / "proj" / "big.bin", 400ull << 20, 7);
  run_program({"chown", "-R", test_user().name, remote.string()});

  TempDir local("bm-killed");
  fs::create_directories(local.path() / "proj");
  write_text_file(local.path() / "proj" / "big.bin", "old\n");
  write_text_file(local.path() / "proj" / "mine.txt", "mine\n");
  auto before = tree_listing(local.path());

  auto running = bed.backend().start("fs_download_tree", {{"sessionId", session},
                                                          {"remotes", {(remote / "proj").string()}},
                                                          {"localDir", local.path().string()},
                                                          {"onProgress", {{"channel", 1}}}});
  ASSERT_TRUE(bed.backend().host().channel(1)->wait_for([](auto& m) { return !m.empty(); }));
  bed.server().kill();
  ASSERT_EQ(running.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  auto r = running.get();
  fs::remove_all(remote);
  ASSERT_FALSE(r);
  EXPECT_EQ(tree_listing(local.path()), before);
}

// The resident size of this process, sampled every 5 ms while it lives; `peak()` the largest seen.
class ResidentPeak {
 public:
  ResidentPeak() : peak_(now_kib()), sampler_([this] {
      while (!stop_) {
        peak_ = std::max(peak_.load(), now_kib());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }) {}
  ~ResidentPeak() {
    stop_ = true;
    sampler_.join();
  }
  static long now_kib() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
      if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
  }
  long peak() const { return peak_; }

 private:
  std::atomic<long> peak_;
  std::atomic<bool> stop_{false};
  std::thread sampler_;
};

// A copy onto a server whose unpacking tar takes its input slowly: every byte arrives, and what
// waits in the backend for the slow end stays bounded, because the source's reads stop meanwhile.
TEST(TreeCopy, SlowDestinationGetsEveryByteWhileMemoryStaysBounded) {
  apply_heap_settings();
  TempDir bin("bm-slow-tar");
  // About 16 MB/s: 64 KiB reach the real tar every 4 ms.
  write_text_file(bin.path() / "tar",
                  "#!/bin/sh\n"
                  "python3 -c 'import sys, time\n"
                  "while True:\n"
                  "    b = sys.stdin.buffer.read(65536)\n"
                  "    if not b: break\n"
                  "    sys.stdout.buffer.write(b); sys.stdout.buffer.flush(); time.sleep(0.004)' "
                  "| /usr/bin/tar \"$@\"\n");
  fs::permissions(bin.path() / "tar", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                          fs::perms::others_read | fs::perms::others_exec);
  SshTestBed bed;
  SshServer slow(SshServer::Options{.fake_bin = bin.path()});
  auto session = bed.session();
  bed.save("slow", "password", std::nullopt, test_user().password, "127.0.0.1", slow.port());
  auto to = bed.connect("slow");
  ASSERT_TRUE(to) << to.error();

  auto remote = test_user().home / ("bm-slow-copy-" + std::to_string(::getpid()));
  fs::create_directories(remote / "dst");
  write_random_file(remote / "big.bin", 96ull << 20, 11);
  run_program({"chown", "-R", test_user().name, remote.string()});

  long idle = ResidentPeak::now_kib();
  outcome<json> c = json(nullptr);
  long peak = 0;
  {
    ResidentPeak sampled;
    c = bed.backend().call("fs_copy", {{"srcSession", session},
                                       {"srcPaths", {(remote / "big.bin").string()}},
                                       {"dstSession", to->get<std::string>()},
                                       {"dstDir", (remote / "dst").string()},
                                       {"onProgress", {{"channel", 1}}}});
    peak = sampled.peak();
  }
  bool same = c && sha256_of_file(remote / "dst" / "big.bin") == sha256_of_file(remote / "big.bin");
  fs::remove_all(remote);
  ASSERT_TRUE(c) << c.error();
  EXPECT_TRUE(same);
  if (kMemoryIsMeasurable) {
    EXPECT_LT(peak - idle, 64 * 1024) << "peak above idle: " << (peak - idle) / 1024 << " MiB";
  }
}

// A tree download once left `proj/notes.txt` as a link to a file outside the tree; a later download
// of one file onto that name wrote through it. Such links are left out, absolute or climbing.
TEST_F(HostileArchive, ALinkOutOfTheTreeCannotSteerALaterDownload) {
  auto target = work_.path() / "planted" / "target";
  auto victim = target.parent_path() / "victim";
  const std::vector<Case> cases = {
      {"links to the victim", "pax", "d('proj'); sym('proj/notes.txt', outside); sym('proj/rel.txt', '../../victim')",
       "", ""}};
  write_archives(cases, {victim});
  auto remote_file = remote_ / "notes.txt";
  fs::create_directories(remote_);
  write_text_file(remote_file, "from the server\n");
  run_program({"chown", "-R", test_user().name, remote_.string()});
  prepare(target, work_.path() / "planted-outside");
  write_text_file(victim, "mine\n");
  fs::copy_file(archive_of(0, 0), archive_, fs::copy_options::overwrite_existing);
  fs::permissions(archive_, fs::perms::others_read, fs::perm_options::add);
  auto d = source_->backend().call("fs_download_tree", {{"sessionId", session_},
                                                         {"remotes", {"/srv/proj"}},
                                                         {"localDir", target.string()},
                                                         {"onProgress", {{"channel", 1}}}});
  ASSERT_TRUE(d) << d.error();
  for (const char* name : {"notes.txt", "rel.txt"}) {
    SCOPED_TRACE(name);
    auto local = target / "proj" / name;
    EXPECT_FALSE(fs::is_symlink(local));
    auto r = source_->backend().call("fs_download", {{"sessionId", session_},
                                                     {"remote", remote_file.string()},
                                                     {"local", local.string()},
                                                     {"onProgress", {{"channel", 2}}}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(read_text_file(local), "from the server\n");
    EXPECT_EQ(read_text_file(victim), "mine\n");
  }
}

}  // namespace
}  // namespace brackmoor::test
