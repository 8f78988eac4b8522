// server_status against real peers: a reachable sshd with a fake journalctl/dmesg first on the
// sessions' PATH, a refused port, a black hole, and servers whose login cannot succeed.
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "ssh_session.hpp"

namespace brackmoor::test {
namespace {

namespace fs = std::filesystem;

// A folder with `journalctl` and `dmesg` scripts that print the given lines (or fail when null).
fs::path fake_logs(const TempDir& dir, const std::optional<std::string>& journal, const std::optional<std::string>& ring) {
  auto bin = dir.path() / "bin";
  fs::create_directories(bin);
  auto script = [&](const char* name, const std::optional<std::string>& text) {
    std::ofstream f(bin / name);
    f << "#!/bin/sh\n";
    if (text) f << "cat <<'EOF'\n" << *text << "EOF\n";
    else f << "exit 1\n";
    f.close();
    fs::permissions(bin / name, fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
  };
  script("journalctl", journal);
  script("dmesg", ring);
  return bin;
}

TEST(ServerStatus, CountsKillsFromTheJournalElseTheRingBuffer) {
  TempDir logs("bm-logs");
  auto bin = fake_logs(logs, "boot\nMemory cgroup out of memory: Killed process 7 (java)\nOOM-kill x\n",
                       "kernel: Out of memory: ring\n");
  SshTestBed bed(SshServer::Options{.fake_bin = bin});
  bed.save("s1", "password", std::nullopt, test_user().password);
  auto r = bed.backend().call("server_status", {{"id", "s1"}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->dump(), R"({"online":true,"oomCount":2,"oomLast":"OOM-kill x"})") << bed.server().log();

  // An unreadable journal: both values come from the ring buffer.
  TempDir logs2("bm-logs");
  auto bin2 = fake_logs(logs2, std::nullopt, "a\nOut of memory: ring kill\n");
  SshTestBed bed2(SshServer::Options{.fake_bin = bin2});
  bed2.save("s2", "key", bed2.server().keys().ed25519.string());
  auto r2 = bed2.backend().call("server_status", {{"id", "s2"}});
  ASSERT_TRUE(r2.ok()) << r2.error();
  EXPECT_EQ(r2->dump(), R"({"online":true,"oomCount":1,"oomLast":"Out of memory: ring kill"})");

  // A readable journal without a match gives 0, and the last line is taken from the ring buffer.
  TempDir logs3("bm-logs");
  auto bin3 = fake_logs(logs3, "nothing here\n", std::nullopt);
  SshTestBed bed3(SshServer::Options{.fake_bin = bin3});
  bed3.save("s3", "password", std::nullopt, test_user().password);
  auto r3 = bed3.backend().call("server_status", {{"id", "s3"}});
  ASSERT_TRUE(r3.ok()) << r3.error();
  EXPECT_EQ(r3->dump(), R"({"online":true,"oomCount":0,"oomLast":null})");
}

// A server may answer the probe without end (here its awk does): the probe reads what it needs and
// ends the command instead of keeping everything until its time runs out.
TEST(ServerStatus, AProbeAnsweredWithoutEndIsCutShort) {
  TempDir logs("bm-logs");
  auto bin = fake_logs(logs, "boot\n", "boot\n");
  {
    std::ofstream f(bin / "awk");
    f << "#!/bin/sh\nexec yes\n";
  }
  fs::permissions(bin / "awk", fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
  SshTestBed bed(SshServer::Options{.fake_bin = bin});
  bed.save("s1", "password", std::nullopt, test_user().password);
  auto r = bed.backend().call("server_status", {{"id", "s1"}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->dump(), R"({"online":true,"oomCount":null,"oomLast":"y"})");
}

TEST(ServerStatus, FailuresAfterTheServerIsFoundAreInsideTheAnswer) {
  SshTestBed bed;
  BlackHole hole;
  bed.save("refused", "password", std::nullopt, "pw", "127.0.0.1", closed_port());
  bed.save("nopass", "password");
  bed.save("wrong", "password", std::nullopt, "not the password");
  bed.save("hole", "agent", std::nullopt, std::nullopt, "127.0.0.1", hole.port());

  auto status = [&](const char* id) {
    auto r = bed.backend().call("server_status", {{"id", id}});
    EXPECT_TRUE(r.ok()) << id << ": " << r.error();
    return r.ok() ? r->dump() : std::string();
  };
  EXPECT_EQ(status("refused"), R"({"online":false,"oomCount":null,"oomLast":null})");
  EXPECT_EQ(status("nopass"), R"({"online":true,"oomCount":null,"oomLast":null})");
  EXPECT_EQ(status("wrong"), R"({"online":true,"oomCount":null,"oomLast":null,"error":"authentication failed"})");
  EXPECT_EQ(status("hole"), R"({"online":true,"oomCount":null,"oomLast":null,"error":"connection to 127.0.0.1:)" +
                                std::to_string(hole.port()) + R"( timed out"})");

  auto unknown = bed.backend().call("server_status", {{"id", "nobody"}});
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "unknown server nobody");
}

TEST(ServerStatus, ManyProbesRunAtOnce) {
  SshTestBed bed;
  for (int i = 0; i < 10; ++i) bed.save("p" + std::to_string(i), "password", std::nullopt, test_user().password);
  std::vector<std::future<outcome<json>>> probes;
  for (int i = 0; i < 10; ++i) probes.push_back(bed.backend().start("server_status", {{"id", "p" + std::to_string(i)}}));
  for (auto& p : probes) {
    auto r = p.get();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ((*r)["online"], true);
    EXPECT_FALSE(r->contains("error")) << r->dump();
  }
}

}  // namespace
}  // namespace brackmoor::test
