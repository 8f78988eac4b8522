// Opening and editing remote files against a real sshd, with SFTP and over SCP. The desktop launcher
// is a stand-in first on PATH that records its arguments (and fails on request), so nothing is
// really opened.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "commands/commands.hpp"
#include "ssh_session.hpp"
#include "transfer_fixture.hpp"

namespace brackmoor::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class OpenEdit : public ::testing::TestWithParam<bool> {
 protected:
  // The stand-in launcher ends at once, so the answer waits for it however slowly the machine
  // starts it; only the held editor below needs the grace to run out.
  OpenEdit() : bed_(SshServer::Options{.sftp = GetParam()}) { set_launcher_grace(2min); }
  ~OpenEdit() override { set_launcher_grace(2s); }
  void SetUp() override {
    fs::create_directories(bin_.path());
    write_text_file(bin_.path() / "xdg-open",
                    "#!/bin/sh\n"
                    "printf '%s\\n' \"$#\" \"$@\" >> '" + log().string() + "'\n"
                    "if [ -e '" + fail_flag().string() + "' ]; then echo ' no application for it ' >&2; exit 4; fi\n"
                    // An editor run in the foreground: it saves a change, then stays open until released.
                    "if [ -e '" + hold_flag().string() + "' ]; then\n"
                    "  printf 'saved while open\\n' > \"$1\"\n"
                    "  while [ ! -e '" + release_flag().string() + "' ] && [ -d '" + bin_.path().string() + "' ]; do sleep 0.1; done\n"
                    "fi\n");
    fs::permissions(bin_.path() / "xdg-open", static_cast<fs::perms>(0755));
    old_path_ = std::getenv("PATH");
    ::setenv("PATH", (bin_.path().string() + ":" + old_path_).c_str(), 1);

    session_ = bed_.session();
    remote_dir_ = test_user().home / ("bm-edit-" + std::to_string(::getpid()) + (GetParam() ? "-sftp" : "-shell"));
    as_user("mkdir -p '" + remote_dir_.string() + "'");
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    as_user("chmod -R u+w '" + remote_dir_.string() + "'");
    fs::remove_all(remote_dir_);
  }

  static void as_user(const std::string& cmd) { run_program({"su", test_user().name, "-c", cmd}); }
  fs::path log() const { return bin_.path() / "opened.log"; }
  fs::path fail_flag() const { return bin_.path() / "fail"; }
  fs::path hold_flag() const { return bin_.path() / "hold"; }
  fs::path release_flag() const { return bin_.path() / "release"; }
  // True once no launcher started by this process is left, running or unreaped (up to 2 minutes).
  static bool wait_until_launchers_reaped() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    const std::string parent = std::to_string(::getpid());
    while (std::chrono::steady_clock::now() < deadline) {
      bool found = false;
      for (const auto& e : fs::directory_iterator("/proc")) {
        std::string pid = e.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(e.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto close = stat.rfind(')');
        if (close == std::string::npos || stat.find("(xdg-open)") == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string state, ppid;
        if (rest >> state >> ppid && ppid == parent) found = true;
      }
      if (!found) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  fs::path put_remote(const std::string& name, const std::string& text) {
    auto p = remote_dir_ / name;
    write_text_file(p, text);
    run_program({"chown", test_user().name, p.string()});
    return p;
  }
  outcome<json> call(const char* command, const fs::path& remote) {
    return bed_.backend().call(command, {{"sessionId", session_}, {"remote", remote.string()}});
  }
  // Waits until `n` events named edit-synced have arrived; answers them all.
  std::vector<json> synced_events(std::size_t n, std::chrono::seconds limit = 120s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      std::vector<json> out;
      for (auto& e : bed_.backend().host().events())
        if (e.name == "edit-synced") out.push_back(e.payload);
      if (out.size() >= n || std::chrono::steady_clock::now() > deadline) return out;
      std::this_thread::sleep_for(100ms);
    }
  }
  // How editors save: a new file renamed over the old one.
  static void save_by_rename(const fs::path& local, const std::string& text) {
    auto tmp = local.parent_path() / (".save-" + local.filename().string());
    write_text_file(tmp, text);
    fs::rename(tmp, local);
  }

  SshTestBed bed_;
  std::string session_;
  fs::path remote_dir_;
  TempDir bin_{"bm-fakebin"};
  std::string old_path_;
};

TEST_P(OpenEdit, OpenDownloadsIntoThePrivateFolderAndHandsOnePathToTheLauncher) {
  auto remote = put_remote("a 'b' $(x).txt", "first\n");
  auto r = call("fs_open", remote);
  ASSERT_TRUE(r) << r.error();
  fs::path local = r->get<std::string>();
  EXPECT_EQ(read_text_file(local), "first\n");
  EXPECT_EQ(local.filename(), remote.filename());
  EXPECT_EQ(read_text_file(log()), "1\n" + local.string() + "\n");
  // The folder above the session's folders is ours alone.
  struct stat st{};
  ASSERT_EQ(::lstat(local.parent_path().parent_path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The same file again: the same copy, rewritten.
  write_text_file(remote, "second, longer\n");
  auto again = call("fs_open", remote);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *r);
  EXPECT_EQ(read_text_file(local), "second, longer\n");

  // A launcher that fails: its words are the error and the copy stays.
  write_text_file(fail_flag(), "");
  auto failed = call("fs_open", remote);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no application for it");
  EXPECT_TRUE(fs::exists(local));

  // No launcher at all, for opening and for editing: the message names the program.
  ::setenv("PATH", bin_.path().c_str(), 1);
  fs::remove(bin_.path() / "xdg-open");
  for (const char* command : {"fs_open", "fs_edit"}) {
    auto none = call(command, remote);
    ASSERT_FALSE(none) << command;
    EXPECT_EQ(none.error(), "cannot start xdg-open: No such file or directory") << command;
  }
}

TEST_P(OpenEdit, EditUploadsEachSaveAndReportsAFailedUpload) {
  auto remote = put_remote("notes.txt", "draft\n");
  auto r = call("fs_edit", remote);
  ASSERT_TRUE(r) << r.error();
  fs::path local = r->get<std::string>();
  EXPECT_EQ(read_text_file(local), "draft\n");

  // Editing the same file twice gives two copies.
  auto second = call("fs_edit", remote);
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(*second, *r);

  save_by_rename(local, "edited locally\n");
  auto events = synced_events(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].dump(), R"({"error":null,"remote":")" + remote.string() + R"("})");
  EXPECT_EQ(read_text_file(remote), "edited locally\n");

  // No write access any more: one event with the error, and no retry while the copy rests.
  as_user("chmod a-w '" + remote.string() + "' '" + remote_dir_.string() + "'");
  save_by_rename(local, "edited again, cannot go up\n");
  events = synced_events(2);
  ASSERT_EQ(events.size(), 2u);
  ASSERT_TRUE(events[1]["error"].is_string()) << events[1].dump();
  EXPECT_FALSE(events[1]["error"].get<std::string>().empty());
  EXPECT_EQ(events[1]["remote"], remote.string());
  EXPECT_EQ(read_text_file(remote), "edited locally\n");
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(synced_events(3, 0s).size(), 2u);

  // Once the session is gone the watcher stops, and the copy stays.
  ASSERT_TRUE(bed_.backend().call("ssh_disconnect", {{"sessionId", session_}}));
  save_by_rename(local, "after disconnect\n");
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(synced_events(3, 0s).size(), 2u);
  EXPECT_TRUE(fs::exists(local));
}

TEST_P(OpenEdit, ASaveWhileAForegroundEditorIsStillOpenIsUploaded) {
  auto remote = put_remote("held.txt", "as on the server\n");
  write_text_file(hold_flag(), "");
  set_launcher_grace(2s);
  auto r = call("fs_edit", remote);
  ASSERT_TRUE(r) << r.error();
  // The launcher has not exited (it waits for the release), and its save is on the server.
  auto events = synced_events(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["error"], nullptr);
  EXPECT_EQ(read_text_file(remote), "saved while open\n");
  EXPECT_FALSE(fs::exists(release_flag()));
  write_text_file(release_flag(), "");
  // The launcher ends and is reaped before the backend goes, so nothing still waits on it at exit.
  EXPECT_TRUE(wait_until_launchers_reaped());
}

INSTANTIATE_TEST_SUITE_P(Modes, OpenEdit, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Sftp" : "Shell"; });

}  // namespace
}  // namespace brackmoor::test
