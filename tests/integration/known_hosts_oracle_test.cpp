// known_hosts read as OpenSSH reads it: the same file judged by OpenSSH's own client and by ours,
// both connecting to the real sshd. OpenSSH with StrictHostKeyChecking=yes tells a trusted key from
// the rest; with accept-new it tells an unknown host (learned) from a refused key, which is what our
// trust-on-first-use check does.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "ssh_session.hpp"

namespace brackmoor::test {
namespace {

namespace fs = std::filesystem;

// How one host key check ended: the key was already vouched for by the file, the host was unknown
// and its key got recorded, or the connection did not come about.
enum class Verdict { trusted, learned, refused };

// Verdicts are compared by these names so that a failed expectation prints words rather than enum
// numbers.
const char* name_of(Verdict v) {
  switch (v) {
    case Verdict::trusted: return "trusted";
    case Verdict::learned: return "learned";
    case Verdict::refused: return "refused";
  }
  // Reached only by a value outside the enumerators. With no default label in the switch, a
  // compiler can still warn when a new verdict is left out.
  return "?";
}

// Reads in binary so that NULs, CRs and non-UTF-8 bytes come back unchanged, which our_verdict
// needs for its byte comparison. A file that cannot be opened reads as an empty string.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  // Truncation drops whatever an earlier run added. The temporary stream is closed at the end of
  // this statement, so the text is written out before a client opens the file.
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// OpenSSH's hashed form of `name` under `salt`, also for salts of a length OpenSSH never makes.
std::string hashed_name(const std::string& name, const std::string& salt) {
  // Sized for the longest digest OpenSSL has; SHA-1 fills 20 bytes of it, and HMAC reports that
  // count in mac_len.
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_len = 0;
  // The salt is the HMAC key and the host name is the message.
  HMAC(EVP_sha1(), salt.data(), static_cast<int>(salt.size()), reinterpret_cast<const unsigned char*>(name.data()),
       name.size(), mac, &mac_len);
  auto b64 = [](const void* p, std::size_t n) {
    // EVP_EncodeBlock writes four characters for every started group of three bytes, then a NUL. A
    // 20-byte salt takes 4 * 7 + 1 = 29 bytes, and an 8-byte one 4 * 3 + 1 = 13.
    std::string out(4 * ((n + 2) / 3) + 1, '\0');
    // The return value leaves out the NUL, so the resize cuts it off: 28 characters remain for 20
    // bytes. A NUL left in would end up in the middle of the hosts field.
    out.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                                        static_cast<const unsigned char*>(p), static_cast<int>(n))));
    return out;
  };
  return "|1|" + b64(salt.data(), salt.size()) + "|" + b64(mac, mac_len);
}

// The Base64 field of a .pub file.
std::string pub_key(const fs::path& pub) {
  // Extraction splits on whitespace, so the type is read only to get past it and a trailing
  // comment is ignored. An unreadable file gives an empty string.
  std::istringstream in(read_text(pub));
  std::string type, b64;
  in >> type >> b64;
  return b64;
}

// Gets a verdict from exit statuses alone, with up to two logins. A run succeeds only if the login
// works and the remote "true" exits with 0, so a failure unrelated to the host key also comes out
// as refused.
Verdict openssh_verdict(SshServer& server, const fs::path& file, const std::string& content, const std::string& host) {
  auto run_ssh = [&](const std::string& mode) {
    // Each run starts from the exact bytes of the case, since accept-new may append a learned key
    // to the file.
    write_text(file, content);
    std::string out;
    // The options cut off the user's and the system's own ssh settings and known hosts, and
    // BatchMode keeps ssh from waiting at a prompt. Limiting HostKeyAlgorithms to ssh-ed25519
    // makes the server present the key that the cases pin or revoke.
    return run_program({"ssh", "-F", "/dev/null", "-i", server.keys().ed25519.string(), "-o", "IdentitiesOnly=yes",
                        "-o", "UserKnownHostsFile=" + file.string(), "-o", "GlobalKnownHostsFile=/dev/null", "-o",
                        "StrictHostKeyChecking=" + mode, "-o", "UpdateHostKeys=no", "-o", "BatchMode=yes", "-o",
                        "HostKeyAlgorithms=ssh-ed25519", "-p", std::to_string(server.port()),
                        test_user().name + "@" + host, "true"},
                       &out) == 0;
  };
  // The strict run has to come first: accept-new also lets a trusted key through, so on its own it
  // could not tell trusted from learned.
  if (run_ssh("yes")) return Verdict::trusted;
  return run_ssh("accept-new") ? Verdict::learned : Verdict::refused;
}

// Connects once through our backend and tells trusted from learned by whether the file changed.
// `message` is set only when the connection fails; otherwise it is left as the caller passed it.
Verdict our_verdict(SshTestBed& bed, const fs::path& file, const std::string& content, const std::string& host,
                    std::string& message) {
  write_text(file, content);
  // Saved anew for every case because the spelling of the host is part of what is tested, as with
  // "LOCALHOST" and "localhost".
  bed.save("kh", "key", bed.server().keys().ed25519.string(), std::nullopt, host);
  auto r = bed.connect("kh");
  if (!r) {
    message = r.error();
    return Verdict::refused;
  }
  // A failed disconnect is reported, but the verdict is still worked out. Closing here keeps
  // sessions from piling up over the cases.
  EXPECT_TRUE(bed.backend().call("ssh_disconnect", {{"sessionId", *r}}).ok());
  // A learned key adds to the file, so any difference from `content` means learned. For "@pinned"
  // the line is skipped and the key is recorded, while a plain pin leaves the bytes as they were.
  return read_text(file) == content ? Verdict::trusted : Verdict::learned;
}

TEST(KnownHostsOracle, SameFileSameVerdictAsOpenSsh) {
  SshTestBed bed;
  SshServer& server = bed.server();
  TempDir scratch("bm-kh-oracle");
  // Makes a second ed25519 key pair with an empty passphrase. Only its public half is used, as a
  // valid key that the server does not present.
  run_program({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (scratch / "other").string()});

  // The bracketed form is the name looked up when the port is not 22. That is why another key
  // under the bare address ends as learned and not as refused.
  const std::string host = "[127.0.0.1]:" + std::to_string(server.port());
  // The prefix "ssh-ed25519 " is 12 characters long, so substr(12) in the table gives the bare
  // Base64 key. A different key type here would shift that offset.
  const std::string own = "ssh-ed25519 " + pub_key(server.dir() / "host_ed25519.pub");
  const std::string other = "ssh-ed25519 " + pub_key(scratch / "other.pub");
  const std::string own_rsa = "ssh-rsa " + pub_key(server.dir() / "host_rsa.pub");
  // OpenSSH's own hashing of the lookup name; the salt is fixed once made, whatever key follows.
  write_text(scratch / "to_hash", host + " " + own + "\n");
  // With -H ssh-keygen rewrites the file in place, replacing the host name by its salted hash.
  run_program({"ssh-keygen", "-q", "-H", "-f", (scratch / "to_hash").string()});
  // The hosts field runs up to the first space; it can be put before any key because the hash
  // covers the name only.
  const std::string hashed = read_text(scratch / "to_hash").substr(0, read_text(scratch / "to_hash").find(' '));
  // Stops the test if hashing did not happen. Otherwise `hashed` would hold the plain name, and
  // the pin under it would pass without testing hashes at all.
  ASSERT_EQ(hashed.rfind("|1|", 0), 0u) << hashed;

  const std::string port = std::to_string(server.port());
  const std::string own_b64 = pub_key(server.dir() / "host_ed25519.pub");
  const std::string other_b64 = pub_key(scratch / "other.pub");
  // A line for `hosts` with the server's key or another one.
  auto pin = [&](const std::string& hosts) { return hosts + " " + own + "\n"; };
  // Both helpers end the line, so calls can be joined into a file of several lines: wrong(host) +
  // pin(host) is a changed key followed by the right one.
  auto wrong = [&](const std::string& hosts) { return hosts + " " + other + "\n"; };

  // One known_hosts file and its outcome. Fields are filled by position, so a case that sets
  // `host` must first give `openssh`, as std::nullopt where both clients agree.
  struct Case {
    const char* what;
    std::string content;
    Verdict expected;
    // OpenSSH's verdict where it differs, each for a fault of OpenSSH 9.2 that later releases mend:
    // it reads a marker followed by a tab as a bad marker and skips the line, so a revocation
    // written that way goes unseen; it reads on past a NUL that ends the hosts field, where later
    // releases (and we) skip the line as truncated.
    std::optional<Verdict> openssh = std::nullopt;
    std::string host = "127.0.0.1";  // as the server is saved and as ssh is given it
  };
  // Line order does not decide between a pin and another key: a matching pin anywhere wins over
  // wrong keys. A matching revocation beats both, so pin(host) followed by "@revoked [127.*]:*" is
  // refused. Within a hosts field a matching negation rules out the whole line, wherever it
  // stands. Strings holding a NUL are built with an explicit length, since a plain literal would
  // end at the NUL.
  const Case cases[] = {
      {"pin", host + " " + own + "\n", Verdict::trusted},
      {"another key", host + " " + other + "\n", Verdict::refused},
      {"tab-separated pin", host + "\tssh-ed25519\t" + own.substr(12) + "\n", Verdict::trusted},
      {"tab-separated, another key", host + "\tssh-ed25519\t" + other.substr(12) + "\n", Verdict::refused},
      {"leading blanks, another key", " \t " + host + " " + other + "\n", Verdict::refused},
      {"runs of blanks and tabs", host + " \t ssh-ed25519\t\t" + own.substr(12) + " \t a comment\n", Verdict::trusted},
      {"runs of blanks, another key", host + "  \tssh-ed25519  " + other.substr(12) + "\n", Verdict::refused},
      {"another key after the pin", host + " " + own + "\n" + host + " " + other + "\n", Verdict::trusted},
      {"another key before the pin", wrong(host) + pin(host), Verdict::trusted},
      {"CRLF, another key", host + " " + other + "\r\n", Verdict::refused},
      {"comments", "# " + host + " " + other + "\n \t# " + host + " " + other + "\n" + host + " " + own + "\n",
       Verdict::trusted},
      {"hosts then a comment", host + " #" + other + "\n", Verdict::learned},
      {"revoked presented key", "@revoked " + host + " " + own + "\n", Verdict::refused},
      {"revoked after a pin", host + " " + own + "\n@revoked\t" + host + " " + own + "\n", Verdict::refused,
       Verdict::trusted},
      {"revoked after a pin, space", pin(host) + "@revoked " + pin(host), Verdict::refused},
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
      // Patterns.
      {"another key under *", wrong("*"), Verdict::refused},
      {"pin under *", pin("*"), Verdict::trusted},
      {"another key under [127.0.0.*]:P", wrong("[127.0.0.*]:" + port), Verdict::refused},
      {"another key under [127.0.0.?]:P", wrong("[127.0.0.?]:" + port), Verdict::refused},
      {"another key under otherhost,[127.0.*.1]:P", wrong("otherhost,[127.0.*.1]:" + port), Verdict::refused},
      {"another key under [127.0.0.1]:*", wrong("[127.0.0.1]:*"), Verdict::refused},
      {"another key under the bare address", wrong("127.0.0.1"), Verdict::learned},
      {"another key under [127.0.0.1]:2?", wrong("[127.0.0.1]:2?"), Verdict::learned},
      {"revoked under *", "@revoked " + pin("*"), Verdict::refused},
      {"revoked under otherhost,[127.0.0.?]:P", "@revoked " + pin("otherhost,[127.0.0.?]:" + port),
       Verdict::refused},
      {"pin, then revoked under a pattern", pin(host) + "@revoked " + pin("[127.*]:*"), Verdict::refused},
      // Negation.
      {"!H,H with another key", wrong("!" + host + "," + host), Verdict::learned},
      {"!H,H with the pin", pin("!" + host + "," + host), Verdict::learned},
      {"H,!* with another key", wrong(host + ",!*"), Verdict::learned},
      {"!otherhost,* with another key", wrong("!otherhost,*"), Verdict::refused},
      {"!otherhost alone, another key", wrong("!otherhost"), Verdict::learned},
      {"negated pin, then another key", pin("!" + host) + wrong("*"), Verdict::refused},
      // Letter case: the name looked up is lower-cased, patterns compared without case.
      {"LOCALHOST against [localhost]:P, another key", wrong("[localhost]:" + port), Verdict::refused, std::nullopt,
       "LOCALHOST"},
      {"localhost against [LOCALHOST]:P, another key", wrong("[LOCALHOST]:" + port), Verdict::refused, std::nullopt,
       "localhost"},
      {"LocalHost against [lOCALHOST]:P, pin", pin("[lOCALHOST]:" + port), Verdict::trusted, std::nullopt,
       "LocalHost"},
      {"LOCALHOST against [LOCAL*]:*, another key", wrong("[LOCAL*]:*"), Verdict::refused, std::nullopt,
       "LOCALHOST"},
      {"LOCALHOST against the hash of [localhost]:P", pin(hashed_name("[localhost]:" + port, std::string(20, 'k'))),
       Verdict::trusted, std::nullopt, "LOCALHOST"},
      {"LOCALHOST against the hash of [LOCALHOST]:P, another key",
       wrong(hashed_name("[LOCALHOST]:" + port, std::string(20, 'k'))), Verdict::learned, std::nullopt, "LOCALHOST"},
      // Hashed entries count only as the whole field, with a 20-byte salt.
      {"hashed inside a comma list, another key", wrong("otherhost," + hashed), Verdict::learned},
      {"hashed first in a comma list, another key", wrong(hashed + ",otherhost"), Verdict::learned},
      {"hashed inside a comma list, then the pin", wrong("otherhost," + hashed) + pin(host), Verdict::trusted},
      {"hashed with an 8-byte salt, another key", wrong(hashed_name(host, std::string(8, 'k'))), Verdict::learned},
      {"hashed with an 8-byte salt, pin", pin(hashed_name(host, std::string(8, 'k'))), Verdict::learned},
      {"hashed with a 20-byte salt, another key", wrong(hashed_name(host, std::string(20, 'k'))), Verdict::refused},
      // Bytes as they are: no encoding required; a NUL ends the line.
      {"non-UTF-8 comment line, then the pin", "# caf\xe9\n" + pin(host), Verdict::trusted},
      {"non-UTF-8 comment after another key", host + " " + other + " caf\xe9\n", Verdict::refused},
      {"non-UTF-8 host beside the host, another key", wrong("caf\xe9,*"), Verdict::refused},
      {"non-UTF-8 line of another host, then the pin", wrong("caf\xe9") + pin(host), Verdict::trusted},
      {"NUL right after the pin's key", host + " " + own + std::string("\0x", 2) + "\n", Verdict::trusted},
      {"NUL ending the hosts, another key", host + std::string("\0", 1) + " " + other + "\n", Verdict::learned,
       Verdict::refused},
      // A type field that disagrees with its key: OpenSSH passes over the line.
      {"ssh-rsa field over another ed25519 key", host + " ssh-rsa " + other_b64 + "\n", Verdict::learned},
      {"ssh-rsa field over the server's key", host + " ssh-rsa " + own_b64 + "\n", Verdict::learned},
      {"ED25519 field over another key", host + " ED25519 " + other_b64 + "\n", Verdict::learned},
      {"mismatched field, then the pin", host + " ssh-rsa " + other_b64 + "\n" + pin(host), Verdict::trusted},
      {"ssh-ed25519 field over the server's rsa key", host + " ssh-ed25519 " + pub_key(server.dir() / "host_rsa.pub") + "\n",
       Verdict::learned},
  };
  // Every case overwrites this file, so HOME must name a directory whose known_hosts may be lost.
  const fs::path ours = fs::path(std::getenv("HOME")) / ".ssh" / "known_hosts";
  for (const auto& c : cases) {
    // Names the case in any failure below; the expectations do not stop the loop, so one run shows
    // all cases that differ.
    SCOPED_TRACE(c.what);
    // OpenSSH is held to its own verdict where the case gives one. For "revoked after a pin",
    // written with a tab, that is trusted, while ours must be refused.
    EXPECT_STREQ(name_of(openssh_verdict(server, scratch / "known_hosts", c.content, c.host)),
                 name_of(c.openssh.value_or(c.expected)));
    // Fresh for each case, so text from an earlier refusal cannot satisfy the prefix check.
    std::string message;
    EXPECT_STREQ(name_of(our_verdict(bed, ours, c.content, c.host, message)), name_of(c.expected)) << message;
    if (c.expected == Verdict::refused) {
      // Any connection error counts as refused in our_verdict, so the prefix shows that the host
      // key was the cause. Searching backwards from position 0 can match only at the start.
      EXPECT_EQ(message.rfind("HOST KEY ", 0), 0u) << message;
    }
  }
}

}  // namespace
}  // namespace brackmoor::test
