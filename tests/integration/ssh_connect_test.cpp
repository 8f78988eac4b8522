// Connecting and authenticating against a real sshd: every kind of login and each of its failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "ssh_session.hpp"

namespace brackmoor::test {
namespace {

namespace fs = std::filesystem;

// One saved login and the exact outcome expected of it. The two optionals keep "nothing saved"
// apart from an empty string, and the key path is tested both ways.
struct AuthCase {
  const char* name;
  std::string auth;
  std::optional<std::string> key_path;
  std::optional<std::string> password;
  std::string expected_error;  // empty: connects
};

// Runs the table below against one server, saving and connecting each row in turn. Errors are
// compared as whole strings, so a change of wording in the client shows up here.
TEST(SshConnect, PasswordAndKeyLogins) {
  SshTestBed bed;
  const auto& keys = bed.server().keys();
  // A key in HOME, named with "~/".
  fs::create_directories(fs::path(std::getenv("HOME")) / "k");
  // Overwriting lets the test run again with the same HOME, where the copy from an earlier run may
  // still exist.
  fs::copy_file(keys.ed25519, fs::path(std::getenv("HOME")) / "k/id", fs::copy_options::overwrite_existing);
  TempDir other("bm-key");
  // This key has an empty passphrase and is never given to the server. It therefore loads without
  // trouble, and the refusal comes from authentication.
  run_program({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (other.path() / "id").string()});

  const std::string enc = keys.encrypted.string();
  const std::vector<AuthCase> cases = {
      {"password", "password", {}, test_user().password, ""},
      {"wrong password", "password", {}, "nope", "authentication failed"},
      {"no saved password", "password", {}, {}, "no password saved for this server"},
      {"ed25519 key", "key", keys.ed25519.string(), {}, ""},
      {"rsa key", "key", keys.rsa.string(), {}, ""},
      {"unencrypted key ignores the password", "key", keys.ed25519.string(), "unused", ""},
      {"encrypted key, password is its passphrase", "key", enc, keys.passphrase, ""},
      {"encrypted key without password", "key", enc, {},
       "cannot load key " + enc + ": the key is encrypted and no password is saved for this server"},
      {"encrypted key with wrong password", "key", enc, "wrong", "cannot load key " + enc + ": wrong passphrase"},
      {"missing key file", "key", "/nonexistent/id", {}, "cannot load key /nonexistent/id: No such file or directory"},
      {"not a key", "key", "/etc/hostname", {}, "cannot load key /etc/hostname: not a private key in a format that can be read"},
      {"empty key path", "key", "", {}, "key path is empty"},
      {"no key path", "key", {}, {}, "key path is empty"},
      {"key under ~/", "key", "~/k/id", {}, ""},
      {"missing key under ~/ is named as saved", "key", "~/k/none", {},
       "cannot load key ~/k/none: No such file or directory"},
      {"key the server does not know", "key", (other.path() / "id").string(), {}, "authentication failed"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A separate id for each row, case0, case1 and so on, keeps one row's saved key path or
    // password from reaching the next.
    std::string id = "case" + std::to_string(n++);
    bed.save(id, c.auth, c.key_path, c.password);
    auto r = bed.connect(id);
    if (c.expected_error.empty()) {
      // ASSERT rather than EXPECT, because the next line reads the session id out of the result,
      // which a failed connect does not have.
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
      EXPECT_TRUE(bed.backend().call("ssh_disconnect", {{"sessionId", *r}}).ok());
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error(), c.expected_error) << c.name;
    }
  }
}

// The same saved login is tried three times while the agent around it changes: no socket, an agent
// without keys, then one with two keys. The order matters, as the first step needs SSH_AUTH_SOCK
// to be unset.
TEST(SshConnect, AgentLogins) {
  SshTestBed bed;
  bed.save("agent", "agent");
  auto r = bed.connect("agent");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "ssh-agent: environment variable SSH_AUTH_SOCK is not set");

  SshAgent agent;
  agent.export_socket();
  r = bed.connect("agent");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "authentication failed");  // no identities

  // The first identity can never sign (it needs a confirmation nobody can give); the second is good.
  agent.add(bed.server().keys().rsa, std::nullopt, /*confirm=*/true);
  // The passphrase is used here, when the key is added to the agent; the saved login holds none.
  // Success means the client went on to this identity after the first one failed to sign.
  agent.add(bed.server().keys().encrypted, bed.server().keys().passphrase);
  r = bed.connect("agent");
  ASSERT_TRUE(r.ok()) << r.error();
  // The server's own log confirms that a public key was what let the client in.
  EXPECT_NE(bed.server().log().find("Accepted publickey"), std::string::npos);
}

// Covers three failures that come before any login: an id that was never saved, a port that
// refuses, and a peer that stays silent. The password "x" is only a filler, since no attempt gets
// as far as using it.
TEST(SshConnect, UnreachableServers) {
  SshTestBed bed;
  EXPECT_EQ(bed.connect("never-saved").error(), "unknown server never-saved");

  bed.save("closed", "password", {}, "x", "127.0.0.1", closed_port());
  EXPECT_EQ(bed.connect("closed").error(), "Connection refused");

  // A server that accepts TCP but never speaks: the host is named as saved, not as resolved.
  BlackHole hole;
  bed.save("hole", "password", {}, "x", "localhost", hole.port());
  auto started = std::chrono::steady_clock::now();
  auto r = bed.connect("hole");
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "connection to localhost:" + std::to_string(hole.port()) + " timed out");
  // The lower bound shows that the client really waited before giving up. It sits at 14 seconds,
  // and no upper bound is checked.
  EXPECT_GE(took, std::chrono::seconds(14));
}

// Opens two sessions to the same server, closes one, and checks that the other still runs
// commands.
TEST(SshConnect, SessionsAreSeparateAndDisconnectAlwaysAnswersNull) {
  SshTestBed bed;
  std::string a = bed.session(), b = bed.session();
  EXPECT_NE(a, b);
  // The ids must be lowercase version 4 UUIDs: the third group starts with 4 and the fourth with
  // 8, 9, a or b.
  for (const auto& id : {a, b})
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(*bed.exec(b, "echo b"), "b\n");
  // Four disconnects: a live session, the same one again, an empty id and an unknown id. Each must
  // succeed with null, so a caller may repeat a disconnect without checking first.
  for (const auto& id : {a, a, std::string(), std::string("random")})
    EXPECT_EQ(*bed.backend().call("ssh_disconnect", {{"sessionId", id}}), nullptr);
  EXPECT_EQ(bed.exec(a, "true").error(), "session not found (disconnected?)");
  EXPECT_EQ(*bed.exec(b, "echo still"), "still\n");
}

// With SFTP turned off on the server, connecting and running commands must still work, so neither
// may depend on that subsystem.
TEST(SshConnect, ShellModeServerStillConnects) {
  SshTestBed bed(SshServer::Options{.sftp = false});
  std::string s = bed.session();
  EXPECT_EQ(*bed.exec(s, "echo ok"), "ok\n");
}

}  // namespace
}  // namespace brackmoor::test
