// known_hosts read as OpenSSH reads it: the same file judged by OpenSSH's own client and by ours,
// both connecting to the real sshd. OpenSSH with StrictHostKeyChecking=yes tells a trusted key from
// the rest; with accept-new it tells an unknown host (learned) from a refused key, which is what our
// trust-on-first-use check does.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "ssh_session.hpp"

namespace brackmoor::test {
namespace {

namespace fs = std::filesystem;

enum class Verdict { trusted, learned, refused };

const char* name_of(Verdict v) {
  switch (v) {
    case Verdict::trusted: return "trusted";
    case Verdict::learned: return "learned";
    case Verdict::refused: return "refused";
  }
  return "?";
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// The Base64 field of a .pub file.
std::string pub_key(const fs::path& pub) {
  std::istringstream in(read_text(pub));
  std::string type, b64;
  in >> type >> b64;
  return b64;
}

Verdict openssh_verdict(SshServer& server, const fs::path& file, const std::string& content) {
  auto run_ssh = [&](const std::string& mode) {
    write_text(file, content);
    std::string out;
    return run_program({"ssh", "-F", "/dev/null", "-i", server.keys().ed25519.string(), "-o", "IdentitiesOnly=yes",
                        "-o", "UserKnownHostsFile=" + file.string(), "-o", "GlobalKnownHostsFile=/dev/null", "-o",
                        "StrictHostKeyChecking=" + mode, "-o", "UpdateHostKeys=no", "-o", "BatchMode=yes", "-o",
                        "HostKeyAlgorithms=ssh-ed25519", "-p", std::to_string(server.port()),
                        test_user().name + "@127.0.0.1", "true"},
                       &out) == 0;
  };
  if (run_ssh("yes")) return Verdict::trusted;
  return run_ssh("accept-new") ? Verdict::learned : Verdict::refused;
}

Verdict our_verdict(SshTestBed& bed, const fs::path& file, const std::string& content, std::string& message) {
  write_text(file, content);
  bed.save("kh", "key", bed.server().keys().ed25519.string());
  auto r = bed.connect("kh");
  if (!r) {
    message = r.error();
    return Verdict::refused;
  }
  EXPECT_TRUE(bed.backend().call("ssh_disconnect", {{"sessionId", *r}}).ok());
  return read_text(file) == content ? Verdict::trusted : Verdict::learned;
}

TEST(KnownHostsOracle, SameFileSameVerdictAsOpenSsh) {
  SshTestBed bed;
  SshServer& server = bed.server();
  TempDir scratch("bm-kh-oracle");
  run_program({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (scratch / "other").string()});

  const std::string host = "[127.0.0.1]:" + std::to_string(server.port());
  const std::string own = "ssh-ed25519 " + pub_key(server.dir() / "host_ed25519.pub");
  const std::string other = "ssh-ed25519 " + pub_key(scratch / "other.pub");
  const std::string own_rsa = "ssh-rsa " + pub_key(server.dir() / "host_rsa.pub");
  // OpenSSH's own hashing of the lookup name; the salt is fixed once made, whatever key follows.
  write_text(scratch / "to_hash", host + " " + own + "\n");
  run_program({"ssh-keygen", "-q", "-H", "-f", (scratch / "to_hash").string()});
  const std::string hashed = read_text(scratch / "to_hash").substr(0, read_text(scratch / "to_hash").find(' '));
  ASSERT_EQ(hashed.rfind("|1|", 0), 0u) << hashed;

  struct Case {
    const char* what;
    std::string content;
    Verdict expected;
    // Where we are stricter on purpose: OpenSSH stops at the first line that holds the key, so a
    // later line of the same type with another key, or a later revocation, goes unseen there.
    std::optional<Verdict> openssh = std::nullopt;
  };
  const Case cases[] = {
      {"pin", host + " " + own + "\n", Verdict::trusted},
      {"another key", host + " " + other + "\n", Verdict::refused},
      {"tab-separated pin", host + "\tssh-ed25519\t" + own.substr(12) + "\n", Verdict::trusted},
      {"tab-separated, another key", host + "\tssh-ed25519\t" + other.substr(12) + "\n", Verdict::refused},
      {"leading blanks, another key", " \t " + host + " " + other + "\n", Verdict::refused},
      {"runs of blanks and tabs", host + " \t ssh-ed25519\t\t" + own.substr(12) + " \t a comment\n", Verdict::trusted},
      {"runs of blanks, another key", host + "  \tssh-ed25519  " + other.substr(12) + "\n", Verdict::refused},
      {"another key after the pin", host + " " + own + "\n" + host + " " + other + "\n", Verdict::refused,
       Verdict::trusted},
      {"CRLF, another key", host + " " + other + "\r\n", Verdict::refused},
      {"comments", "# " + host + " " + other + "\n \t# " + host + " " + other + "\n" + host + " " + own + "\n",
       Verdict::trusted},
      {"hosts then a comment", host + " #" + other + "\n", Verdict::learned},
      {"revoked presented key", "@revoked " + host + " " + own + "\n", Verdict::refused},
      {"revoked after a pin", host + " " + own + "\n@revoked\t" + host + " " + own + "\n", Verdict::refused,
       Verdict::trusted},
      {"revoked before a pin", "  @revoked  " + host + " " + own + "\n" + host + " " + own + "\n", Verdict::refused},
      {"revoked, another key", "@revoked " + host + " " + other + "\n", Verdict::learned},
      {"revoked another key, then a pin", "@revoked " + host + " " + other + "\n" + host + " " + own + "\n",
       Verdict::trusted},
      {"revoked, hashed host", "@revoked " + hashed + " " + own + "\n", Verdict::refused},
      {"cert-authority with the host's key", "@cert-authority " + host + " " + own + "\n", Verdict::learned},
      {"cert-authority, another key", "@cert-authority\t" + host + " " + other + "\n", Verdict::learned},
      {"cert-authority with the host's rsa key", "@cert-authority " + host + " " + own_rsa + "\n", Verdict::learned},
      {"unknown marker", "@pinned " + host + " " + other + "\n", Verdict::learned},
      {"hashed pin", hashed + " " + own + "\n", Verdict::trusted},
      {"hashed, tab-separated, another key", hashed + "\tssh-ed25519\t" + other.substr(12) + "\n", Verdict::refused},
  };
  const fs::path ours = fs::path(std::getenv("HOME")) / ".ssh" / "known_hosts";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_STREQ(name_of(openssh_verdict(server, scratch / "known_hosts", c.content)),
                 name_of(c.openssh.value_or(c.expected)));
    std::string message;
    EXPECT_STREQ(name_of(our_verdict(bed, ours, c.content, message)), name_of(c.expected)) << message;
    if (c.expected == Verdict::refused) {
      EXPECT_EQ(message.rfind("HOST KEY ", 0), 0u) << message;
    }
  }
}

}  // namespace
}  // namespace brackmoor::test
