// Single-file transfers against a real sshd, with SFTP and in shell mode (SCP): byte-exact round
// trips, progress, the error cases, concurrency on one session, and a server that dies mid-transfer.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/chunks.hpp"
#include "delay_proxy.hpp"
#include "sanitized.hpp"
#include "ssh_session.hpp"
#include "transfer_fixture.hpp"

namespace brackmoor::test {
namespace {

namespace fs = std::filesystem;
using brackmoor::kTransferBuffer;

class Transfer : public ::testing::TestWithParam<bool> {
 protected:
  Transfer() : bed_(SshServer::Options{.sftp = GetParam()}) {}
  void SetUp() override {
    session_ = bed_.session();
    remote_dir_ = test_user().home / ("bm-transfer-" + std::to_string(::getpid()) + (GetParam() ? "-sftp" : "-scp"));
    run_program({"su", test_user().name, "-c", "mkdir -p '" + remote_dir_.string() + "'"});
  }
  void TearDown() override { fs::remove_all(remote_dir_); }

  outcome<json> download(const std::string& remote, const fs::path& local, int channel = 1) {
    return bed_.backend().call("fs_download", {{"sessionId", session_}, {"remote", remote}, {"local", local.string()},
                                               {"onProgress", {{"channel", channel}}}});
  }
  outcome<json> upload(const fs::path& local, const std::string& remote, int channel = 1) {
    return bed_.backend().call("fs_upload", {{"sessionId", session_}, {"local", local.string()}, {"remote", remote},
                                             {"onProgress", {{"channel", channel}}}});
  }
  std::vector<json> progress(int channel) {
    std::vector<json> out;
    for (auto& m : bed_.backend().host().channel(channel)->messages()) out.push_back(m.value);
    return out;
  }

  SshTestBed bed_;
  std::string session_;
  fs::path remote_dir_;
  TempDir local_{"bm-local"};
};

TEST_P(Transfer, RoundTripsAreByteExact) {
  const std::vector<std::uint64_t> sizes = {0, 1, kTransferBuffer * 5 / 2, 100ull << 20};
  int channel = 10;
  for (auto size : sizes) {
    SCOPED_TRACE(size);
    auto src = local_.path() / "src.bin";
    write_random_file(src, size, static_cast<std::uint32_t>(size + 7));
    auto remote = (remote_dir_ / "a file 'quoted'.bin").string();
    int up = ++channel, down = ++channel;
    auto u = upload(src, remote, up);
    ASSERT_TRUE(u) << u.error();
    EXPECT_EQ(sha256_of_file(remote), sha256_of_file(src));
    auto back = local_.path() / "back.bin";
    write_text_file(back, "old content");
    auto d = download(remote, back, down);
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(sha256_of_file(back), sha256_of_file(src));

    auto up_msgs = progress(up), down_msgs = progress(down);
    if (size == 0) {
      EXPECT_TRUE(up_msgs.empty());
      EXPECT_TRUE(down_msgs.empty());
      continue;
    }
    ASSERT_FALSE(up_msgs.empty());
    ASSERT_FALSE(down_msgs.empty());
    EXPECT_EQ(up_msgs.back().dump(), fmt::format("{{\"done\":{},\"total\":{}}}", size, size));
    EXPECT_EQ(down_msgs.back().dump(), fmt::format("{{\"done\":{},\"total\":{}}}", size, size));
    if (size == kTransferBuffer * 5 / 2) {
      // The local file gives whole buffers: one message per buffer.
      ASSERT_EQ(up_msgs.size(), 3u);
      EXPECT_EQ(up_msgs[0]["done"], kTransferBuffer);
      EXPECT_EQ(up_msgs[1]["done"], 2 * kTransferBuffer);
    }
  }
}

TEST_P(Transfer, FailuresAndWhatTheyLeave) {
  const bool sftp = GetParam();
  auto keep = local_.path() / "keep.txt";
  write_text_file(keep, "precious");
  auto missing_remote = (remote_dir_ / "missing").string();

  auto d = download(missing_remote, keep);
  ASSERT_FALSE(d);
  if (sftp) {
    EXPECT_EQ(d.error().rfind("No such file", 0), 0u) << d.error();
  } else {
    EXPECT_EQ(d.error(), "scp: scp: " + missing_remote + ": No such file or directory");
  }
  // The existing file is untouched and no temporary file stays behind.
  EXPECT_EQ(read_text_file(keep), "precious");
  EXPECT_EQ(std::distance(fs::directory_iterator(local_.path()), fs::directory_iterator()), 1);

  auto no_folder = local_.path() / "nope" / "x";
  d = download(missing_remote, no_folder);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error(), no_folder.string() + ": No such file or directory");

  d = download(missing_remote, local_.path());
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error(), local_.path().string() + ": Is a directory");

  auto u = upload(local_.path() / "absent", (remote_dir_ / "x").string());
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error(), (local_.path() / "absent").string() + ": No such file or directory");

  u = upload(keep, "/root/forbidden/x");
  ASSERT_FALSE(u);
  EXPECT_NE(u.error().find(sftp ? "/root/forbidden/x: " : "scp: "), std::string::npos) << u.error();

  auto other = bed_.backend().call("fs_upload", {{"sessionId", "nope"}, {"local", "/absent"}, {"remote", "/x"},
                                                 {"onProgress", {{"channel", 1}}}});
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "session not found (disconnected?)");
}

// The local name may take all 255 bytes, and a local path that is a link is written through: the
// file it leads to gets the content, the link stays, and no temporary file is left anywhere.
TEST_P(Transfer, DownloadsIntoLongNamesAndThroughLinks) {
  auto remote = (remote_dir_ / "src.txt").string();
  write_text_file(remote, "fresh");
  fs::create_directory(local_.path() / "sub");
  const std::string long_name(255, 'l');
  const struct {
    const char* what;
    std::string local;        // what fs_download is given, under the local folder
    std::string link_target;  // when not empty, `local` is made a link to it first
    std::string written;      // where the content must end up
  } cases[] = {
      {"255-byte name", long_name, "", long_name},
      {"link to a file", "link", "real.txt", "real.txt"},
      {"link into a folder", "deep", "sub/inner.txt", "sub/inner.txt"},
      {"link to a link", "twice", "link", "real.txt"},
      {"dangling link", "dangling", "made.txt", "made.txt"},
      {"absolute link to a long name", "abs", (local_.path() / "sub" / long_name).string(), "sub/" + long_name},
  };
  write_text_file(local_.path() / "real.txt", "old");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.link_target.empty()) fs::create_symlink(c.link_target, local_.path() / c.local);
    auto d = download(remote, local_.path() / c.local);
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(read_text_file(local_.path() / c.written), "fresh");
    if (!c.link_target.empty()) {
      EXPECT_TRUE(fs::is_symlink(local_.path() / c.local));
      EXPECT_EQ(fs::read_symlink(local_.path() / c.local), c.link_target);
    }
    write_text_file(local_.path() / "real.txt", "old");
  }
  for (const auto& e : fs::recursive_directory_iterator(local_.path()))
    EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();
}

TEST_P(Transfer, HundredConcurrentUploadsOnOneSession) {
  std::vector<std::future<outcome<json>>> running;
  for (int i = 0; i < 100; ++i) {
    auto src = local_.path() / fmt::format("c{}.bin", i);
    write_random_file(src, 30'000 + static_cast<std::uint64_t>(i) * 7'919, static_cast<std::uint32_t>(i));
    running.push_back(bed_.backend().start(
        "fs_upload", {{"sessionId", session_}, {"local", src.string()},
                      {"remote", (remote_dir_ / fmt::format("c{}.bin", i)).string()}, {"onProgress", {{"channel", 1}}}}));
  }
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(running[i].wait_for(std::chrono::seconds(120)), std::future_status::ready);
    auto r = running[i].get();
    ASSERT_TRUE(r) << i << ": " << r.error();
    EXPECT_EQ(sha256_of_file(remote_dir_ / fmt::format("c{}.bin", i)),
              sha256_of_file(local_.path() / fmt::format("c{}.bin", i)));
  }
}

TEST_P(Transfer, ServerKilledMidTransferFailsWithoutHanging) {
  auto big = remote_dir_ / "big.bin";
  write_random_file(big, 300ull << 20);
  auto local = local_.path() / "big.bin";
  auto running = bed_.backend().start("fs_download", {{"sessionId", session_}, {"remote", big.string()},
                                                      {"local", local.string()}, {"onProgress", {{"channel", 5}}}});
  ASSERT_TRUE(bed_.backend().host().channel(5)->wait_for([](auto& m) { return !m.empty(); }));
  bed_.server().kill();
  ASSERT_EQ(running.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  auto r = running.get();
  ASSERT_FALSE(r);
  // Over SCP the data ends before the announced size, a case with a text of its own.
  if (!GetParam()) {
    EXPECT_EQ(r.error(), "scp: connection closed mid-file");
  }
  EXPECT_FALSE(fs::exists(local));
}

// A large SFTP upload goes over extra SFTP channels of the same connection. A server that allows two
// sessions refuses the third open: the upload goes on over the two it has. Either way the file is
// byte-exact and progress is one count that rises to the size.
TEST(StripedUpload, ByteExactOverTheChannelsTheServerAllows) {
  struct Case {
    int max_sessions;
    std::size_t channels;
  };
  for (auto c : {Case{200, 4}, Case{2, 2}}) {
    SCOPED_TRACE(c.max_sessions);
    SshTestBed bed(SshServer::Options{.max_sessions = c.max_sessions});
    auto session = bed.session();
    auto remote_dir = test_user().home / ("bm-striped-" + std::to_string(::getpid()));
    run_program({"su", test_user().name, "-c", "mkdir -p '" + remote_dir.string() + "'"});
    TempDir local("bm-local");
    // Not a whole number of blocks, so the last part is short.
    const std::uint64_t size = (40ull << 20) + 12345;
    write_random_file(local.path() / "big.bin", size, 3);
    auto r = bed.backend().call("fs_upload", {{"sessionId", session}, {"local", (local.path() / "big.bin").string()},
                                              {"remote", (remote_dir / "big.bin").string()},
                                              {"onProgress", {{"channel", 7}}}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(sha256_of_file(remote_dir / "big.bin"), sha256_of_file(local.path() / "big.bin"));
    std::uint64_t last = 0;
    for (auto& m : bed.backend().host().channel(7)->messages()) {
      auto done = m.value["done"].get<std::uint64_t>();
      EXPECT_GE(done, last);
      EXPECT_EQ(m.value["total"].get<std::uint64_t>(), size);
      last = done;
    }
    EXPECT_EQ(last, size);
    auto log = bed.server().log();
    std::size_t opened = 0;
    for (std::size_t pos = 0; (pos = log.find("Starting session: subsystem 'sftp'", pos)) != std::string::npos; ++pos) ++opened;
    EXPECT_EQ(opened, c.channels) << log;
    // The connection works on after the extra channels have closed.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    auto after = bed.exec(session, "echo ok");
    EXPECT_TRUE(after) << (after ? "" : after.error());
    auto listed = bed.backend().call("fs_list", {{"sessionId", session}, {"path", remote_dir.string()}});
    EXPECT_TRUE(listed) << (listed ? "" : listed.error());
    fs::remove_all(remote_dir);
  }
}

// A connection that dies under an SFTP transfer: the command ends in bounded time, and its text says
// which connection was lost rather than the socket's own words.
TEST(LostConnection, SftpTransfersNameTheConnection) {
  for (std::string command : {"fs_download", "fs_upload"}) {
    SCOPED_TRACE(command);
    SshTestBed bed;
    auto session = bed.session();
    auto remote_dir = test_user().home / ("bm-lost-" + std::to_string(::getpid()));
    run_program({"su", test_user().name, "-c", "mkdir -p '" + remote_dir.string() + "'"});
    TempDir local("bm-local");
    auto remote = (remote_dir / "big.bin").string();
    auto local_file = (local.path() / "big.bin").string();
    write_random_file(command == "fs_download" ? fs::path(remote) : fs::path(local_file), 300ull << 20);
    json args = {{"sessionId", session}, {"remote", remote}, {"local", local_file}, {"onProgress", {{"channel", 3}}}};
    auto running = bed.backend().start(command, args);
    ASSERT_TRUE(bed.backend().host().channel(3)->wait_for([](auto& m) { return !m.empty(); }));
    bed.server().kill();
    ASSERT_EQ(running.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto r = running.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), fmt::format("I/O: connection to 127.0.0.1:{} lost", bed.server().port()));
    fs::remove_all(remote_dir);
  }
}

// Over a 50 ms round trip an SFTP download keeps more READs in flight than on a short link, up to
// more than one channel's window when two run at once: every byte arrives, in order, and nothing
// waits past a request's time limit.
TEST(LongRoundTrip, SftpDownloadsWithTheReadAheadGrownAreByteExact) {
  SshTestBed bed;
  bench::DelayProxy proxy(bed.server().port(), std::chrono::milliseconds(25));
  bed.save("far", "password", std::nullopt, test_user().password, "127.0.0.1", proxy.port());
  auto far = bed.connect("far");
  ASSERT_TRUE(far) << far.error();
  auto session = far->get<std::string>();
  auto remote_dir = test_user().home / ("bm-far-" + std::to_string(::getpid()));
  run_program({"su", test_user().name, "-c", "mkdir -p '" + remote_dir.string() + "'"});
  struct RemoveAfter {
    fs::path path;
    ~RemoveAfter() { fs::remove_all(path); }
  } cleanup{remote_dir};
  TempDir local("bm-local");
  // Not a whole number of READs, so the last answer is short. Under a sanitizer the copies are so
  // much slower that the full size, two at once through the proxy, takes minutes on a busy machine;
  // a quarter is still twice the read-ahead's floor, so the reads ahead stay full throughout.
  const std::uint64_t size = (kSanitized ? (16ull << 20) : (64ull << 20)) + 4321;
  write_random_file(remote_dir / "big.bin", size, 11);
  auto want = sha256_of_file(remote_dir / "big.bin");
  for (int at_once : {1, 2}) {
    SCOPED_TRACE(at_once);
    std::vector<std::future<outcome<json>>> running;
    for (int i = 0; i < at_once; ++i)
      running.push_back(bed.backend().start(
          "fs_download", {{"sessionId", session}, {"remote", (remote_dir / "big.bin").string()},
                          {"local", (local.path() / fmt::format("back{}.bin", i)).string()},
                          {"onProgress", {{"channel", 20 + 10 * at_once + i}}}}));
    for (int i = 0; i < at_once; ++i) {
      auto r = running[i].get();
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(sha256_of_file(local.path() / fmt::format("back{}.bin", i)), want);
      auto msgs = bed.backend().host().channel(20 + 10 * at_once + i)->messages();
      ASSERT_FALSE(msgs.empty());
      EXPECT_EQ(msgs.back().value.dump(), fmt::format("{{\"done\":{},\"total\":{}}}", size, size));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, Transfer, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Sftp" : "Shell"; });

// sshd's default MaxSessions: in shell mode every upload and listing is a channel of its own, and the
// opens beyond the limit wait for a channel to close instead of failing.
class SessionLimit : public ::testing::TestWithParam<bool> {
 protected:
  SshTestBed bed_{SshServer::Options{.sftp = GetParam(), .max_sessions = 10}};
  TempDir local_{"bm-local"};
};

TEST_P(SessionLimit, TwentyCommandsAtOnceAllSucceed) {
  auto session = bed_.session();
  auto remote_dir = test_user().home / ("bm-limit-" + std::to_string(::getpid()));
  run_program({"su", test_user().name, "-c", "mkdir -p '" + remote_dir.string() + "'"});
  std::vector<std::future<outcome<json>>> running;
  for (int i = 0; i < 15; ++i) {
    auto src = local_.path() / fmt::format("u{}.bin", i);
    write_random_file(src, 2'000'000 + static_cast<std::uint64_t>(i) * 4'099, static_cast<std::uint32_t>(i));
    running.push_back(bed_.backend().start(
        "fs_upload", {{"sessionId", session}, {"local", src.string()},
                      {"remote", (remote_dir / fmt::format("u{}.bin", i)).string()}, {"onProgress", {{"channel", 1}}}}));
  }
  for (int i = 0; i < 5; ++i)
    running.push_back(bed_.backend().start("fs_list", {{"sessionId", session}, {"path", remote_dir.string()}}));
  for (std::size_t i = 0; i < running.size(); ++i) {
    ASSERT_EQ(running[i].wait_for(std::chrono::seconds(120)), std::future_status::ready);
    auto r = running[i].get();
    EXPECT_TRUE(r) << i << ": " << r.error();
  }
  for (int i = 0; i < 15; ++i)
    EXPECT_EQ(sha256_of_file(remote_dir / fmt::format("u{}.bin", i)), sha256_of_file(local_.path() / fmt::format("u{}.bin", i)));
  // The connection still opens channels once the burst is over.
  auto listed = bed_.backend().call("fs_list", {{"sessionId", session}, {"path", remote_dir.string()}});
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ((*listed)["entries"].size(), 15u);
  fs::remove_all(remote_dir);
}

INSTANTIATE_TEST_SUITE_P(Modes, SessionLimit, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Sftp" : "Shell"; });

}  // namespace
}  // namespace brackmoor::test
