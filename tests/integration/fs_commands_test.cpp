// The small file commands (fs_list, fs_home, fs_mkdir, fs_rename, fs_delete) end to end on a real
// sshd, once with its SFTP subsystem and once without (shell command lines), plus a scripted SFTP
// server run as sshd's subsystem for what a real server never answers.
#include <sys/stat.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>

#include <gtest/gtest.h>

#include "memory.hpp"
#include "ssh_session.hpp"

namespace brackmoor::test {
namespace {

namespace fs = std::filesystem;

const std::string kReplacement = "\xEF\xBF\xBD";

// Names that would split, become options or run something if a command line took them unquoted.
// None of them may create the file "pwned" anywhere.
const std::vector<std::string> kOddNames = {
    "a b",       "it's",       "quo\"te",        "new\nline", "-rf", "--", "$(touch pwned)", "`touch pwned`",
    "x; touch pwned", "back\\slash", std::string(255, 'n'),
};

// A folder the test user owns, so the remote side may change it; everything in it is handed over too.
class UserDir {
 public:
  UserDir() { give(); }
  void give() const { ASSERT_EQ(run_program({"chown", "-R", test_user().name, dir_.str()}), 0); }
  std::string at(const std::string& name) const { return dir_.str() + "/" + name; }
  const fs::path& path() const { return dir_.path(); }
  std::string str() const { return dir_.str(); }

 private:
  TempDir dir_{"bm-fs"};
};

void write_local(const fs::path& p, std::string_view content = "12345") {
  std::ofstream(p, std::ios::binary) << content;
}

std::set<std::string> local_names(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

class FsCommands : public ::testing::TestWithParam<bool> {
 protected:
  bool sftp() const { return GetParam(); }
  outcome<json> call(const std::string& name, json args) {
    args["sessionId"] = session_;
    return bed_.backend().call(name, std::move(args));
  }
  outcome<json> list(const std::string& path) { return call("fs_list", {{"path", path}}); }
  outcome<json> del(const std::string& path, bool recursive) {
    return call("fs_delete", {{"path", path}, {"recursive", recursive}});
  }
  // Names of a listing in answer order.
  std::vector<std::string> names(const json& listing) {
    std::vector<std::string> out;
    for (const auto& e : listing["entries"]) out.push_back(e["name"].get<std::string>());
    return out;
  }
  void expect_nothing_ran() {
    EXPECT_FALSE(fs::exists(work_.path() / "pwned"));
    EXPECT_FALSE(fs::exists(test_user().home / "pwned"));
  }

  SshTestBed bed_{SshServer::Options{.sftp = GetParam()}};
  std::string session_ = bed_.session();
  UserDir work_;
};

INSTANTIATE_TEST_SUITE_P(Modes, FsCommands, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Sftp" : "Shell"; });

TEST_P(FsCommands, OddNamesThroughMkdirListRenameDelete) {
  write_local(work_.path() / "keep");
  write_local(work_.path() / "raw\xff\xfe");
  work_.give();
  for (const auto& n : kOddNames) {
    auto r = call("fs_mkdir", {{"path", work_.at(n)}});
    ASSERT_TRUE(r.ok()) << n << ": " << r.error();
    EXPECT_EQ(*r, nullptr);
    EXPECT_TRUE(fs::is_directory(work_.path() / n)) << n;
  }

  auto listing = list(work_.str());
  ASSERT_TRUE(listing.ok()) << listing.error();
  EXPECT_NO_THROW(listing->dump()) << "every name is valid UTF-8";
  EXPECT_EQ((*listing)["backend"], sftp() ? "sftp" : "shell");
  std::map<std::string, json> by_name;
  for (const auto& e : (*listing)["entries"]) by_name[e["name"].get<std::string>()] = e;
  for (auto n : kOddNames) {
    // ls shows a character it cannot print as "?", so no name spans two rows.
    if (!sftp()) std::replace(n.begin(), n.end(), '\n', '?');
    ASSERT_TRUE(by_name.count(n)) << n;
    EXPECT_EQ(by_name[n]["kind"], "dir") << n;
  }
  EXPECT_EQ(by_name["keep"]["size"], 5);
  EXPECT_EQ(by_name["keep"]["kind"], "file");
  EXPECT_EQ(by_name.size(), kOddNames.size() + 2);
  // Bytes that are not UTF-8 are shown replaced: over SFTP by U+FFFD, by ls as "?".
  const std::string raw_shown = sftp() ? "raw" + kReplacement + kReplacement : "raw??";
  EXPECT_TRUE(by_name.count(raw_shown)) << listing->dump(-1, ' ', false, json::error_handler_t::replace);

  for (const auto& n : kOddNames) {
    std::string to = n.substr(0, n.size() - 1) + "2";  // a 255-byte name stays within the limit
    auto r = call("fs_rename", {{"from", work_.at(n)}, {"to", work_.at(to)}});
    ASSERT_TRUE(r.ok()) << n << ": " << r.error();
    EXPECT_FALSE(fs::exists(work_.path() / n)) << n;
    EXPECT_TRUE(fs::is_directory(work_.path() / to)) << n;
    auto d = del(work_.at(to), false);
    ASSERT_TRUE(d.ok()) << n << ": " << d.error();
    EXPECT_FALSE(fs::exists(work_.path() / to)) << n;
  }
  EXPECT_EQ(local_names(work_.path()), (std::set<std::string>{"keep", "raw\xff\xfe"}));
  expect_nothing_ran();
}

TEST_P(FsCommands, ListingAnswersThePathAsGivenInServerOrder) {
  fs::create_directory(work_.path() / "empty");
  fs::create_directory(work_.path() / "full");
  for (const char* n : {"b", "a", "c"}) write_local(work_.path() / "full" / n);
  fs::create_directory(work_.path() / "full/sub");
  fs::create_symlink("full", work_.path() / "link");
  work_.give();

  auto empty = list(work_.at("empty"));
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ(empty->dump(), R"({"path":")" + work_.at("empty") + R"(","entries":[],"backend":")" +
                               (sftp() ? "sftp" : "shell") + R"("})");

  auto plain = list(work_.at("full"));
  auto slash = list(work_.at("full/"));
  auto via_link = list(work_.at("link"));
  ASSERT_TRUE(plain.ok() && slash.ok() && via_link.ok());
  EXPECT_EQ((*slash)["path"], work_.at("full/"));
  EXPECT_EQ((*via_link)["path"], work_.at("link"));
  EXPECT_EQ(names(*plain), names(*slash));
  EXPECT_EQ(names(*plain), names(*via_link));
  // The server's order, not sorted: over SFTP the folder's own order, in shell mode ls's byte order.
  std::vector<std::string> want;
  if (sftp()) {
    for (const auto& e : fs::directory_iterator(work_.path() / "full")) want.push_back(e.path().filename().string());
  } else {
    want = {"a", "b", "c", "sub"};
  }
  EXPECT_EQ(names(*plain), want);
  const auto& first = (*plain)["entries"][0];
  std::vector<std::string> keys;
  for (const auto& [k, v] : first.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "kind", "size", "mtime", "perms", "owner", "group"}));
  auto sub = std::find_if((*plain)["entries"].begin(), (*plain)["entries"].end(),
                          [](const json& e) { return e["name"] == "sub"; });
  ASSERT_NE(sub, (*plain)["entries"].end());
  EXPECT_EQ((*sub)["kind"], "dir");
  EXPECT_EQ((*sub)["perms"], "rwxr-xr-x");
  // sftp-server's version 3 attributes carry numeric ids only, as ls -n prints them.
  EXPECT_EQ((*sub)["owner"], std::to_string(::getpwnam(test_user().name.c_str())->pw_uid));

  auto missing = list(work_.at("missing"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), sftp() ? work_.at("missing") + ": No such file: No such file"
                                    : "ls: cannot access '" + work_.at("missing/") + "': No such file or directory");

  EXPECT_EQ(bed_.backend().call("fs_list", {{"sessionId", "nope"}, {"path", "/"}}).error(),
            "session not found (disconnected?)");
}

// A name that holds a line feed and a whole row of ls's output after it: in shell mode it must stay
// one row, never list the "fake" it spells, nor a second row that addresses the real "new".
TEST_P(FsCommands, APlantedNameNeverForgesARow) {
  const std::string planted = "new\n-rw-r--r-- 1 0 0 5 Jan  1  2020 fake";
  write_local(work_.path() / "new", "real");
  write_local(work_.path() / planted, "planted");
  work_.give();
  auto listing = list(work_.str());
  ASSERT_TRUE(listing.ok()) << listing.error();
  std::string shown = planted;
  if (!sftp()) std::replace(shown.begin(), shown.end(), '\n', '?');
  auto got = names(*listing);
  EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), (std::set<std::string>{"new", shown}));
  EXPECT_EQ(got.size(), 2u);
  // Deleting what the row shows never reaches the real "new".
  (void)del(work_.at(shown), false);
  EXPECT_TRUE(fs::exists(work_.path() / "new"));
}

// A big folder comes as a few dozen replies in a row. A reply whose packets libssh took off the
// socket while reading another stream sat in its buffer until the loop's one-second idle tick, so
// 5,000 short names took 50 s; read as they come they take well under a second. The bound only
// catches that stall (far above what a sanitized build on a busy machine takes), it is no speed claim.
TEST_P(FsCommands, ReplyAfterReplyIsReadWithoutWaitingForTheIdleTick) {
  fs::create_directory(work_.path() / "many");
  for (int i = 0; i < 5000; ++i) write_local(work_.path() / "many" / ("file-" + std::to_string(i) + ".txt"), "x");
  work_.give();
  auto started = std::chrono::steady_clock::now();
  auto listing = list(work_.at("many"));
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(listing.ok()) << listing.error();
  EXPECT_EQ((*listing)["entries"].size(), 5000u);
  EXPECT_LT(took, std::chrono::seconds(40));
}

TEST_P(FsCommands, ShellListingThatFailsPartWayShowsWhatWasPrinted) {
  if (sftp()) GTEST_SKIP() << "shell mode only";
  // A folder that may be read but not entered: ls prints the names it cannot stat and exits with 1.
  fs::create_directory(work_.path() / "noexec");
  write_local(work_.path() / "noexec/f");
  work_.give();
  fs::permissions(work_.path() / "noexec", fs::perms::owner_read | fs::perms::owner_write);
  auto r = list(work_.at("noexec"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["backend"], "shell");
}

TEST_P(FsCommands, HomeIsTheLoginFolder) {
  auto home = bed_.backend().call("fs_home", {{"sessionId", session_}});
  ASSERT_TRUE(home.ok()) << home.error();
  EXPECT_EQ(*home, test_user().home.string());
}

TEST_P(FsCommands, MkdirAndRenameFollowTheirMode) {
  fs::create_directory(work_.path() / "exists");
  write_local(work_.path() / "target", "old");
  write_local(work_.path() / "source", "new");
  work_.give();
  auto again = call("fs_mkdir", {{"path", work_.at("exists")}});
  auto deep = call("fs_mkdir", {{"path", work_.at("a/b/c")}});
  auto gone = call("fs_rename", {{"from", work_.at("gone")}, {"to", work_.at("x")}});
  ASSERT_FALSE(gone.ok());
  if (sftp()) {
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().rfind(work_.at("exists") + ": Failure", 0), 0u) << again.error();
    ASSERT_FALSE(deep.ok());
    EXPECT_EQ(deep.error(), work_.at("a/b/c") + ": No such file: No such file");
    EXPECT_EQ(gone.error(), work_.at("gone") + ": No such file: No such file");
  } else {
    EXPECT_TRUE(again.ok()) << again.error();
    EXPECT_TRUE(deep.ok()) << deep.error();
    EXPECT_TRUE(fs::is_directory(work_.path() / "a/b/c"));
    EXPECT_EQ(gone.error(), "mv: cannot stat '" + work_.at("gone") + "': No such file or directory");
    // mv -f replaces an existing target.
    ASSERT_TRUE(call("fs_rename", {{"from", work_.at("source")}, {"to", work_.at("target")}}).ok());
    std::ifstream in(work_.path() / "target");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");
  }
}

TEST_P(FsCommands, DeleteRules) {
  for (std::string p : {"", "/", "///"}) {
    for (bool recursive : {false, true}) {
      auto r = del(p, recursive);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), "refusing to delete /") << p;
    }
  }
  EXPECT_EQ(bed_.backend().call("fs_delete", {{"sessionId", "nope"}, {"path", "/"}, {"recursive", true}}).error(),
            "session not found (disconnected?)");

  fs::create_directories(work_.path() / "full/inner");
  fs::create_symlink("full", work_.path() / "ln");
  fs::create_symlink("full", work_.path() / "ln2");
  write_local(work_.path() / "-f");
  work_.give();
  auto refused = del(work_.at("full"), false);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), sftp() ? work_.at("full") + ": Failure: Failure"
                                    : "rmdir: failed to remove '" + work_.at("full") + "': Directory not empty");
  // A link to a folder goes, recursive or not; what it points to stays.
  ASSERT_TRUE(del(work_.at("ln"), false).ok());
  ASSERT_TRUE(del(work_.at("ln2"), true).ok());
  EXPECT_TRUE(fs::is_directory(work_.path() / "full/inner"));
  ASSERT_TRUE(del(work_.at("-f"), false).ok());
  EXPECT_EQ(local_names(work_.path()), std::set<std::string>{"full"});
  auto missing = del(work_.at("missing"), false);
  if (sftp()) {
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), work_.at("missing") + ": No such file: No such file");
  } else {
    EXPECT_TRUE(missing.ok()) << "rm -f of a missing file is no error";
  }
}

TEST_P(FsCommands, RecursiveDeleteOfADeepTree) {
  fs::path p = work_.path() / "tree";
  for (int i = 0; i < 60; ++i) {
    p /= "d " + std::to_string(i) + " it's";
    fs::create_directories(p);
    for (const auto& n : kOddNames) write_local(p / n);
  }
  fs::create_symlink("/", work_.path() / "tree/root-link");
  write_local(work_.path() / "sibling");
  work_.give();
  auto r = del(work_.at("tree/"), true);  // a trailing slash is passed on
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(local_names(work_.path()), std::set<std::string>{"sibling"});
  EXPECT_TRUE(fs::exists("/usr/lib/openssh/sftp-server"));
  expect_nothing_ran();
}

TEST_P(FsCommands, RecursiveDeleteThatFailsHalfway) {
  // "locked" belongs to root: the test user cannot remove what is in it.
  fs::create_directory(work_.path() / "tree");
  for (const char* n : {"a", "b", "c", "d", "e"}) write_local(work_.path() / "tree" / n);
  work_.give();
  fs::create_directory(work_.path() / "tree/locked");
  write_local(work_.path() / "tree/locked/f");

  auto order = list(work_.at("tree"));
  ASSERT_TRUE(order.ok());
  auto r = del(work_.at("tree"), true);
  ASSERT_FALSE(r.ok());
  if (sftp()) {
    EXPECT_EQ(r.error(), work_.at("tree/locked/f") + ": Permission denied: Permission denied");
    // Depth-first in the server's order: what came before the failure is gone, nothing after was tried.
    bool before = true;
    for (const auto& n : names(*order)) {
      if (n == "locked") {
        before = false;
        continue;
      }
      EXPECT_EQ(fs::exists(work_.path() / "tree" / n), !before) << n;
    }
  } else {
    EXPECT_EQ(r.error(), "rm: cannot remove '" + work_.at("tree/locked/f") + "': Permission denied");
    EXPECT_EQ(local_names(work_.path() / "tree"), std::set<std::string>{"locked"});  // rm -rf goes on
  }
  EXPECT_TRUE(fs::exists(work_.path() / "tree/locked/f"));
}

// ---- a scripted SFTP server as sshd's subsystem ----

class FakeSubsystem : public ::testing::Test {
 protected:
  // `mode` is the script's argument ("limits"), none by default.
  explicit FakeSubsystem(std::string mode = "") : bed_{options(mode)} {}
  // sshd runs the subsystem as the test user, who may not be able to read the checkout (a clone in a
  // private temporary folder): the script gets a copy of its own in a folder anyone can read.
  SshServer::Options options(const std::string& mode) {
    auto script = script_dir_.path() / "fake_sftp_server.py";
    fs::copy_file(BRACKMOOR_SOURCE_DIR "/tests/fixtures/fake_sftp_server.py", script,
                  fs::copy_options::overwrite_existing);
    fs::permissions(script, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read);
    return {.sftp = false, .custom_subsystem = "sftp /usr/bin/python3 " + script.string() + " " + mode};
  }
  outcome<json> call(const std::string& name, json args) {
    args["sessionId"] = session_;
    return bed_.backend().call(name, std::move(args));
  }

  TempDir script_dir_{"bm-fake-sftp"};
  SshTestBed bed_;
  std::string session_ = bed_.session();
};

// The same server announcing a packet limit of 5120 bytes and 8 open handles.
class FakeLimits : public FakeSubsystem {
 protected:
  FakeLimits() : FakeSubsystem("limits") {}
};

// This process's resident memory in KiB: now, or its peak since reset_peak_memory().
std::size_t memory_kib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stoul(line.substr(field.size() + 1));
  return 0;
}
void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

TEST_F(FakeSubsystem, HostileNamesAndMissingAttributes) {
  auto listing = call("fs_list", {{"path", "/names"}});
  ASSERT_TRUE(listing.ok()) << listing.error();
  EXPECT_EQ((*listing)["backend"], "sftp");
  // "", "a/b" and "nul\0x" are dropped; "." and ".." too; the two batches keep their order.
  std::vector<std::string> names;
  for (const auto& e : (*listing)["entries"]) names.push_back(e["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"first", "second", kReplacement + kReplacement + "bad"}));
  EXPECT_EQ((*listing)["entries"][1].dump(),
            R"({"name":"second","kind":"file","size":0,"mtime":0,"perms":"---------","owner":"1000","group":"1001"})");

  auto bare = call("fs_list", {{"path", "/bare"}});
  ASSERT_TRUE(bare.ok()) << bare.error();
  EXPECT_EQ((*bare)["entries"].dump(),
            R"([{"name":"x","kind":"file","size":0,"mtime":0,"perms":"---------","owner":"0","group":"0"}])");
}

TEST_F(FakeSubsystem, OddStatusesReadAsTheirTexts) {
  struct Case {
    const char* command;
    json args;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"fs_home", json::object(), "no file"},
      {"fs_mkdir", {{"path", "/m"}}, "/m: Failure: "},
      {"fs_rename", {{"from", "/a"}, {"to", "/b"}}, "/a: Operation unsupported: Unsupported"},
      {"fs_delete", {{"path", "/nohandle"}, {"recursive", false}}, "/nohandle: No such file: No such file"},
      {"fs_delete", {{"path", "/tree"}, {"recursive", true}}, "/tree/b: Permission denied: denied"},
      {"fs_delete", {{"path", "/tree/c"}, {"recursive", true}}, ""},
      {"fs_list", {{"path", "/elsewhere"}}, "/elsewhere: No such file: No such file"},
  };
  for (const auto& c : cases) {
    auto r = call(c.command, c.args);
    if (c.want.empty()) {
      EXPECT_TRUE(r.ok()) << c.command << " " << c.args.dump() << ": " << r.error();
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.command << " " << c.args.dump();
    EXPECT_EQ(r.error(), c.want) << c.command << " " << c.args.dump();
  }
}

TEST_F(FakeSubsystem, SilentServerTimesOutOneRequestOnly) {
  auto hung = bed_.backend().start("fs_list", {{"sessionId", session_}, {"path", "/hang"}});
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(call("fs_list", {{"path", "/bare"}}).ok());
  EXPECT_EQ(hung.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  ASSERT_EQ(hung.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto r = hung.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "/hang: Timeout");
  EXPECT_TRUE(call("fs_list", {{"path", "/bare"}}).ok());
}

TEST_F(FakeSubsystem, FolderWithoutEndFailsInBoundedTimeAndMemory) {
  struct Case {
    const char* command;
    json args;
  };
  const std::vector<Case> cases = {
      {"fs_list", {{"path", "/endless"}}},
      {"fs_delete", {{"path", "/endless"}, {"recursive", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto before = memory_kib("VmRSS");
    reset_peak_memory();
    auto args = c.args;
    args["sessionId"] = session_;
    auto running = bed_.backend().start(c.command, args);
    // Bounded means it ends, not how soon: ten million names through python3, sshd and a sanitized
    // client took over two minutes on a loaded machine. The wait only stops a hang; both cases
    // together stay within the sanitized run's ctest limit (900 s).
    ASSERT_EQ(running.wait_for(std::chrono::minutes(6)), std::future_status::ready);
    auto r = running.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "/endless: Limit exceeded: more than 10000000 entries in the folder");
    if (kMemoryIsMeasurable) {
      EXPECT_LT(memory_kib("VmHWM"), before + 64 * 1024);
    }
  }
  EXPECT_TRUE(call("fs_list", {{"path", "/bare"}}).ok());
}

TEST_F(FakeSubsystem, ClosedChannelIsOpenedAgainForLaterCommands) {
  ASSERT_TRUE(call("fs_list", {{"path", "/bare"}}).ok());
  // The server ends while it holds the request: that command fails, the next ones get a new channel.
  auto gone = call("fs_delete", {{"path", "/quit"}, {"recursive", false}});
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error(), "/quit: I/O: the server closed the SFTP channel");
  for (int i = 0; i < 3; ++i) {
    auto r = call("fs_list", {{"path", "/bare"}});
    ASSERT_TRUE(r.ok()) << i << ": " << r.error();
    EXPECT_EQ((*r)["backend"], "sftp");
  }
}

TEST_F(FakeLimits, RequestsOverThePacketLimitFailAloneAndTheChannelStays) {
  const std::string long_path = "/" + std::string(6000, 'p');
  const std::string too_long = ": Limit exceeded: request longer than the server's limit of 5120 bytes";
  struct Case {
    const char* command;
    json args;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"fs_list", {{"path", long_path}}, long_path + too_long},
      {"fs_mkdir", {{"path", long_path}}, long_path + too_long},
      {"fs_rename", {{"from", "/a"}, {"to", long_path}}, "/a" + too_long},
      {"fs_delete", {{"path", long_path}, {"recursive", false}}, long_path + too_long},
      {"fs_list", {{"path", "/" + std::string(5000, 'q')}}, "/" + std::string(5000, 'q') + ": No such file: No such file"},
  };
  for (const auto& c : cases) {
    auto r = call(c.command, c.args);
    ASSERT_FALSE(r.ok()) << c.command;
    EXPECT_EQ(r.error(), c.want) << c.command;
    auto after = call("fs_list", {{"path", "/bare"}});
    EXPECT_TRUE(after.ok()) << c.command << ": " << after.error();
  }
}

TEST_F(FakeLimits, OpensBeyondTheHandleLimitWaitForAHandle) {
  TempDir local{"bm-fake-handles"};
  std::vector<std::future<outcome<json>>> running;
  for (int i = 0; i < 16; ++i)
    running.push_back(bed_.backend().start(
        "fs_download", {{"sessionId", session_}, {"remote", "/short"},
                        {"local", (local.path() / ("d" + std::to_string(i))).string()}, {"onProgress", {{"channel", i + 1}}}}));
  for (int i = 0; i < 16; ++i) {
    ASSERT_EQ(running[i].wait_for(std::chrono::seconds(120)), std::future_status::ready) << i;
    auto r = running[i].get();
    EXPECT_TRUE(r.ok()) << i << ": " << r.error();
    EXPECT_EQ(std::filesystem::file_size(local.path() / ("d" + std::to_string(i))), 100000u) << i;
  }
}

}  // namespace
}  // namespace brackmoor::test
