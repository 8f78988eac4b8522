// Interactive shells on a real sshd: the terminal the server sees, the output stream and its end
// marker, ordered input, and every way a shell ends.
#include <gtest/gtest.h>

#include <unistd.h>

#include <future>

#include "base/ids.hpp"
#include "ssh_session.hpp"

namespace brackmoor::test {
namespace {

using Messages = std::vector<RecordingChannel::Message>;
using namespace std::chrono_literals;

std::string text_of(const Messages& messages) {
  std::string text;
  for (const auto& m : messages) text.append(m.bytes.begin(), m.bytes.end());
  return text;
}
std::string text_of(const RecordingChannel& ch) { return text_of(ch.messages()); }

bool ended(const Messages& m) { return !m.empty() && m.back().binary && m.back().bytes.empty(); }

struct ShellBed : SshTestBed {
  using SshTestBed::SshTestBed;
  std::string session_id = session();
  int next_channel = 1;

  std::pair<std::string, std::shared_ptr<RecordingChannel>> open(std::uint32_t cols = 80, std::uint32_t rows = 24) {
    int n = next_channel++;
    auto r = backend().call("shell_open",
                            {{"sessionId", session_id}, {"cols", cols}, {"rows", rows}, {"onData", {{"channel", n}}}});
    EXPECT_TRUE(r.ok()) << (r ? "" : r.error());
    return {r ? r->get<std::string>() : "", backend().host().channel(n)};
  }
  outcome<json> write(const std::string& id, const std::string& data) {
    return backend().call("shell_write", {{"shellId", id}, {"data", std::vector<std::uint8_t>(data.begin(), data.end())}});
  }
  bool wait_text(const RecordingChannel& ch, const std::string& needle) {
    return ch.wait_for([&](const Messages& m) { return text_of(m).find(needle) != std::string::npos; }, 120s);
  }
};

TEST(SshShell, TerminalSizeTypeResizeAndExit) {
  ShellBed bed;
  auto [id, out] = bed.open(120, 40);
  // Quoting splits the markers, so the echoed command line never matches them.
  ASSERT_TRUE(bed.write(id, "echo S''IZE $(stty size) $TERM E''ND\n").ok());
  EXPECT_TRUE(bed.wait_text(*out, "SIZE 40 120 xterm-256color END")) << text_of(*out);

  ASSERT_TRUE(bed.backend().call("shell_resize", {{"shellId", id}, {"cols", 1}, {"rows", 1}}).ok());
  ASSERT_TRUE(bed.write(id, "echo S''IZE $(stty size) E''ND\n").ok());
  EXPECT_TRUE(bed.wait_text(*out, "SIZE 1 1 END")) << text_of(*out);

  ASSERT_TRUE(bed.write(id, "echo to-stderr >&2; exit\n").ok());
  ASSERT_TRUE(out->wait_for(ended, 120s));
  auto messages = out->messages();
  for (std::size_t i = 0; i + 1 < messages.size(); ++i) EXPECT_FALSE(messages[i].bytes.empty());
  EXPECT_NE(text_of(*out).find("to-stderr"), std::string::npos);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(out->messages().size(), messages.size());  // nothing after the end marker
  EXPECT_EQ(bed.write(id, "x").error(), "shell not found");
  EXPECT_EQ(bed.backend().call("shell_resize", {{"shellId", id}, {"cols", 1}, {"rows", 1}}).error(), "shell not found");
  EXPECT_EQ(*bed.backend().call("shell_close", {{"shellId", id}}), nullptr);
}

TEST(SshShell, ThousandWritesArriveInOrder) {
  ShellBed bed;
  auto [id, out] = bed.open();
  std::string file = test_user().home.string() + "/order-" + new_id();
  ASSERT_TRUE(bed.write(id, "stty -echo; echo RE''ADY; cat > " + file + "\n").ok());
  ASSERT_TRUE(bed.wait_text(*out, "READY"));
  std::vector<std::future<outcome<json>>> writes;
  std::string expected;
  for (int i = 0; i < 1000; ++i) {
    std::string line = std::to_string(i) + "\n";
    expected += line;
    writes.push_back(bed.backend().start(
        "shell_write", {{"shellId", id}, {"data", std::vector<std::uint8_t>(line.begin(), line.end())}}));
  }
  for (auto& w : writes) ASSERT_TRUE(w.get().ok());
  ASSERT_TRUE(bed.write(id, "\x04").ok());  // end of input for cat
  outcome<json> got = fail("not read");
  for (int tries = 0; tries < 1200; ++tries) {  // up to 2 minutes
    got = bed.exec(bed.session_id, "cat " + file);
    if (got && got->get<std::string>().size() >= expected.size()) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->get<std::string>(), expected);
  (void)bed.exec(bed.session_id, "rm -f " + file);
}

// Output beyond what the channel buffers and the SSH window hold while the page takes nothing:
// the server is held back, and once the page takes again every line arrives, in order.
TEST(SshShell, HeldOutputResumesCompleteAndInOrder) {
  ShellBed bed;
  auto [id, out] = bed.open();
  ASSERT_TRUE(bed.write(id, "stty -echo; echo RE''ADY\n").ok());
  ASSERT_TRUE(bed.wait_text(*out, "READY"));
  out->set_held(true);
  constexpr int kLines = 400000;  // about 2.7 MB through the pty
  ASSERT_TRUE(bed.write(id, "echo ST''ART; seq 1 " + std::to_string(kLines) + "; echo E''ND\n").ok());
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(text_of(*out).find("END"), std::string::npos) << "output went on while the page took nothing";
  out->set_held(false);
  ASSERT_TRUE(bed.wait_text(*out, "END\r\n"));

  std::string expected;
  for (int i = 1; i <= kLines; ++i) expected += std::to_string(i) + "\r\n";
  std::string text = text_of(*out);
  auto start = text.find("START\r\n");
  auto end = text.find("END\r\n");
  ASSERT_NE(start, std::string::npos);
  start += 7;
  EXPECT_TRUE(text.compare(start, end - start, expected) == 0) << "lines lost, repeated or out of order";
  EXPECT_EQ(*bed.backend().call("shell_close", {{"shellId", id}}), nullptr);
}

// A page that draws slowly takes a little at a time: what waits for it stays within libssh's window
// and one window's worth of read chunks however long the flood runs, so after a Ctrl-C that much
// at most comes before the prompt. Read piece by piece, libssh let the server send a megabyte more
// for every piece taken, and a few seconds of `yes` left many megabytes waiting. The page stops
// before the key and takes nothing more until the key has ended `yes`, so only what already waited
// is counted: from where the page stood before the key to the prompt.
TEST(SshShell, FloodBehindASlowPageLeavesLittleAfterCtrlC) {
  ShellBed bed;
  auto [id, out] = bed.open();
  // The markers: the echoed command line shows them split by quotes.
  ASSERT_TRUE(bed.write(id, "PS1='[pro''mpt]'; echo P''ID=$$.\n").ok());
  ASSERT_TRUE(bed.wait_text(*out, "[prompt]"));
  auto text = text_of(*out);
  auto at = text.find("PID=");
  ASSERT_NE(at, std::string::npos);
  std::string pid = text.substr(at + 4, text.find('.', at) - at - 4);
  out->set_held(true);
  ASSERT_TRUE(bed.write(id, "yes\n").ok());
  // 32 KiB a tick of 10 ms, for 200 ticks at least and until the flood has reached the page well
  // beyond libssh's window (a busy machine serves fewer of the ticks).
  std::size_t taken = 0;
  for (int i = 0; i < 12000 && (i < 200 || taken < 2'000'000); ++i) {
    out->allow(32u << 10);
    std::this_thread::sleep_for(10ms);
    if (i >= 199) taken = text_of(*out).size();
  }
  out->allow(0);
  auto before = text_of(*out).size();
  ASSERT_TRUE(bed.write(id, "\x03").ok());
  bool gone = false;
  for (int tries = 0; tries < 1200 && !gone; ++tries) {  // up to 2 minutes
    auto r = bed.exec(bed.session_id, "pgrep -P " + pid + " -x yes >/dev/null || echo gone");
    gone = r && r->get<std::string>().find("gone") != std::string::npos;
    if (!gone) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(gone) << "yes still runs after Ctrl-C";
  out->set_held(false);
  ASSERT_TRUE(out->wait_for([&](const Messages& m) { return text_of(m).find("[prompt]", before) != std::string::npos; }, 120s));
  EXPECT_GT(before, 1'000'000u) << "the flood reached the page";
  // libssh's window of 1,280,000 bytes plus the shell's 42 chunks of 32 KiB, and some room.
  EXPECT_LT(text_of(*out).find("[prompt]", before) - before, 3'000'000u);
  EXPECT_EQ(*bed.backend().call("shell_close", {{"shellId", id}}), nullptr);
}

TEST(SshShell, CloseAndDisconnectEndEveryShell) {
  ShellBed bed;
  auto [a, out_a] = bed.open();
  EXPECT_EQ(*bed.backend().call("shell_close", {{"shellId", a}}), nullptr);
  EXPECT_TRUE(out_a->wait_for(ended, 120s));
  EXPECT_EQ(*bed.backend().call("shell_close", {{"shellId", a}}), nullptr);

  auto [b, out_b] = bed.open();
  auto [c, out_c] = bed.open();
  ASSERT_TRUE(bed.backend().call("ssh_disconnect", {{"sessionId", bed.session_id}}).ok());
  EXPECT_TRUE(out_b->wait_for(ended, 120s));
  EXPECT_TRUE(out_c->wait_for(ended, 120s));
  EXPECT_EQ(bed.write(b, "x").error(), "shell not found");
  EXPECT_EQ(bed.write(c, "x").error(), "shell not found");
  auto r = bed.backend().call("shell_open", {{"sessionId", bed.session_id}, {"cols", 80}, {"rows", 24},
                                             {"onData", {{"channel", 99}}}});
  EXPECT_EQ(r.error(), "session not found (disconnected?)");
}

TEST(SshShell, PageGoneEndsTheRemoteShell) {
  ShellBed bed;
  auto [id, out] = bed.open();
  // The shell becomes a sleep that only a hangup of its terminal ends.
  const std::string seconds = "7777." + std::to_string(::getpid());  // no other run's sleep matches
  const std::string find = "pgrep -f 'slee[p] " + seconds + "' || true";
  ASSERT_TRUE(bed.write(id, "exec sleep " + seconds + "\n").ok());
  bool running = false;
  for (int tries = 0; tries < 1200 && !running; ++tries) {  // up to 2 minutes
    std::this_thread::sleep_for(100ms);
    auto r = bed.exec(bed.session_id, find);
    running = r && !r->get<std::string>().empty();
  }
  ASSERT_TRUE(running);
  out->set_open(false);
  ASSERT_TRUE(bed.write(id, "x").ok());  // its echo is the output whose delivery fails
  bool gone = false;
  for (int tries = 0; tries < 1200 && !gone; ++tries) {
    std::this_thread::sleep_for(100ms);
    auto r = bed.exec(bed.session_id, find);
    gone = r && r->get<std::string>().empty();
  }
  EXPECT_TRUE(gone);
  EXPECT_EQ(bed.write(id, "x").error(), "shell not found");
}

TEST(SshShell, ServerThatRefusesTerminalsFailsTheOpen) {
  ShellBed bed(SshServer::Options{.extra_config = {"PermitTTY no"}});
  auto r = bed.backend().call("shell_open", {{"sessionId", bed.session_id}, {"cols", 80}, {"rows", 24},
                                             {"onData", {{"channel", 1}}}});
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error().empty());
}

TEST(SshShell, ServerKilledEndsTheShell) {
  ShellBed bed;
  auto [id, out] = bed.open();
  bed.server().kill();
  EXPECT_TRUE(out->wait_for(ended, 120s));
  EXPECT_EQ(bed.write(id, "x").error(), "shell not found");
}

}  // namespace
}  // namespace brackmoor::test
