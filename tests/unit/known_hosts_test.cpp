/*
 * Runs the known_hosts checks against real files and real keys. ssh-keygen makes the keys once for
 * the suite, and each test gets its own temporary HOME, so the checker reads and appends to a
 * throwaway ~/.ssh/known_hosts. A typical test writes that file, presents a key through
 * check_server_key, then compares both the result and the bytes of the file, because a refusal or
 * a plain accept must leave it untouched. Host patterns go to judge_host_key instead, which takes
 * the file's text as an argument. Fixture helpers build the learned lines and the changed and
 * revoked messages that the tests expect.
 */
#include "ssh/known_hosts.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;
using brackmoor::ssh::check_server_key;
using brackmoor::ssh::HostKey;
using brackmoor::ssh::recorded_key_types;

namespace {

// One key in two forms that must agree: key.blob is the decoded b64. Tests present the first to
// the checker and write the second into files.
struct TestKey {
  HostKey key;
  std::string b64;  // as ssh-keygen wrote it
};

// A file that cannot be opened reads as an empty string rather than an error, so a comparison with
// non-empty text also proves that the file exists. Binary mode keeps CR and NUL bytes as they are.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces the whole file, so a loop can call it for case after case without leftovers. It makes
// the parent folder first because a fresh HOME has no .ssh yet.
void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

fs::path make_temp_dir(const char* stem) {
  // mkdtemp overwrites the six X characters in place, so the template has to be a writable string,
  // and that same string is the result afterwards.
  std::string tmpl = (fs::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

// The command goes through the shell, so callers quote their paths themselves. A non-zero status
// throws, which stops a test before it judges files that were not made.
void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("command failed: " + command);
}

std::vector<std::uint8_t> decode_b64(const std::string& b64) {
  // Four Base64 characters give three bytes, padding included, so this is the largest size the
  // decoder can write.
  std::vector<std::uint8_t> out(b64.size() / 4 * 3);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
  if (n < 0) throw std::runtime_error("bad base64 in a test key");
  // EVP_DecodeBlock counts padding as zero bytes in its result. For "QQ==" it returns 3, and
  // taking off the two "=" leaves the one real byte. Without this the blob would carry extra zeros
  // and not equal the key.
  out.resize(static_cast<std::size_t>(n) - std::count(b64.begin(), b64.end(), '='));
  return out;
}

// Keys made by OpenSSH's own tool, read from their .pub files.
TestKey make_key(const fs::path& dir, const std::string& name, const std::string& args) {
  const auto path = dir / name;
  // The empty passphrase given with -N keeps ssh-keygen from prompting, which would hang the run.
  run("ssh-keygen -q -N '' -C test " + args + " -f '" + path.string() + "'");
  std::istringstream pub(read_text(path.string() + ".pub"));
  TestKey k;
  // A .pub line is type, Base64 and comment separated by blanks. Two extractions take the first
  // two fields and leave the comment unread.
  pub >> k.key.type >> k.b64;
  k.key.blob = decode_b64(k.b64);
  return k;
}

// Holds what the tests share: a key set that lives as long as the suite, and a HOME, umask and
// folder that are set up and put back around each test. The static helpers build file lines and
// expected messages from a key's name in the set.
class KnownHosts : public ::testing::Test {
 protected:
  // Runs once for the suite, because starting ssh-keygen six times, twice for RSA, is too slow to
  // repeat per test. Tests only read the keys. Two ed25519 and two RSA keys allow "same type,
  // other key" cases, and the two ECDSA curves allow "same family, other type".
  static void SetUpTestSuite() {
    keys_dir_ = make_temp_dir("bm-kh-keys");
    keys_ = new std::map<std::string, TestKey>{
        {"ed_a", make_key(keys_dir_, "ed_a", "-t ed25519")},
        {"ed_b", make_key(keys_dir_, "ed_b", "-t ed25519")},
        {"ec256", make_key(keys_dir_, "ec256", "-t ecdsa -b 256")},
        {"ec384", make_key(keys_dir_, "ec384", "-t ecdsa -b 384")},
        {"rsa_a", make_key(keys_dir_, "rsa_a", "-t rsa -b 2048")},
        {"rsa_b", make_key(keys_dir_, "rsa_b", "-t rsa -b 2048")},
    };
  }
  static void TearDownTestSuite() {
    delete keys_;
    fs::remove_all(keys_dir_);
  }

  // HOME is a setting of the whole process, so the old value is kept for TearDown before it is
  // replaced.
  void SetUp() override {
    home_ = make_temp_dir("bm-kh-home");
    if (const char* h = std::getenv("HOME")) old_home_ = h;
    ::setenv("HOME", home_.c_str(), 1);
    // The permission checks depend on this mask: 0777 without 022 is 0755 for the folder, and 0666
    // without 022 is 0644 for the file. A developer's own umask, such as 077, would give other
    // modes.
    old_umask_ = ::umask(022);
  }
  void TearDown() override {
    ::umask(old_umask_);
    // An unset HOME is restored as unset, not as an empty string, which is why the old value is
    // optional.
    if (old_home_)
      ::setenv("HOME", old_home_->c_str(), 1);
    else
      ::unsetenv("HOME");
    fs::remove_all(home_);
  }

  // at() throws on a name that is not in the set, so a typo in a table fails the test instead of
  // adding an empty key.
  static const TestKey& key(const std::string& name) { return keys_->at(name); }
  // A known_hosts line for `hosts` holding key `name`, with a comment.
  static std::string line(const std::string& hosts, const std::string& name) {
    // Carries no line end, so that callers can test "\n", "\r\n" and a last line with neither.
    return hosts + " " + key(name).key.type + " " + key(name).b64 + " user@box";
  }
  // The line the checker appends on first contact.
  static std::string learned(const std::string& host_part, const std::string& name) {
    // Unlike line(), this has no comment field and ends in a line feed. host_part is the name as
    // the file spells it: bare for port 22, "[host]:port" otherwise.
    return host_part + " " + key(name).key.type + " " + key(name).b64 + "\n";
  }
  // line counts from 1 and includes comment lines. The host appears as the caller spelled it, with
  // the port always added, even 22.
  static std::string changed(const std::string& host, int port, int line) {
    return "HOST KEY CHANGED for " + host + ":" + std::to_string(port) + " (see ~/.ssh/known_hosts line " +
           std::to_string(line) +
           "). Possible man-in-the-middle attack; remove the old entry if the change is expected.";
  }
  static std::string revoked(const std::string& host, int port, int line) {
    return "HOST KEY REVOKED for " + host + ":" + std::to_string(port) + " (see ~/.ssh/known_hosts line " +
           std::to_string(line) + "). The server presented a key that is marked as revoked; the connection is refused.";
  }

  // Built on each call because home_ is a new folder for each test.
  fs::path file() const { return home_ / ".ssh" / "known_hosts"; }

  static inline fs::path keys_dir_;
  // A pointer, so that the keys are made in SetUpTestSuite and freed in TearDownTestSuite rather
  // than during static initialisation, where an exception from ssh-keygen would end the program.
  static inline std::map<std::string, TestKey>* keys_ = nullptr;
  fs::path home_;
  std::optional<std::string> old_home_;
  mode_t old_umask_ = 0;
};

// Port 22 is stored under the bare host and any other port in brackets, so both forms go through
// the full cycle: learn the key, then present it again.
TEST_F(KnownHosts, FirstContactCreatesFolderAndFileThenAcceptsWithoutWriting) {
  struct Case {
    int port;
    std::string host_part;
    std::string keygen_name;
  };
  for (const Case& c : {Case{22, "example.com", "example.com"}, Case{2222, "[example.com]:2222", "[example.com]:2222"}}) {
    SCOPED_TRACE(c.port);
    // The first case leaves a learned file behind. Removing the folder makes the second case a
    // first contact too.
    fs::remove_all(home_ / ".ssh");
    const auto& k = key("ed_a").key;
    auto r = check_server_key("example.com", static_cast<std::uint16_t>(c.port), k);
    ASSERT_TRUE(r.ok()) << r.error();
    // The leading line feed is expected: a new file does not end in "\n", so the checker writes
    // one before its line.
    const std::string expected = "\n" + learned(c.host_part, "ed_a");
    EXPECT_EQ(read_text(file()), expected);
    EXPECT_EQ(fs::status(home_ / ".ssh").permissions(), fs::perms(0755));
    EXPECT_EQ(fs::status(file()).permissions(), fs::perms(0644));
    // OpenSSH reads the learned line under the same name.
    EXPECT_EQ(std::system(("ssh-keygen -F '" + c.keygen_name + "' -f '" + file().string() + "' >/dev/null").c_str()), 0);

    // The second contact must find the line just written. If it missed it, the key would be
    // appended again and the text would differ.
    r = check_server_key("example.com", static_cast<std::uint16_t>(c.port), k);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(read_text(file()), expected);
  }
}

// The append must not join its line to an unfinished last line, since that would damage both
// entries.
TEST_F(KnownHosts, AppendStartsOnANewLineAndKeepsTheRest) {
  const std::string other = line("other.org", "ed_b");
  // Four endings: nothing at all, a last line without a line feed, one with it, and a comment
  // followed by a blank line.
  for (const std::string& before : {std::string(), other, other + "\n", std::string("# only a comment\n\n")}) {
    SCOPED_TRACE(before);
    write_text(file(), before);
    auto r = check_server_key("example.com", 22, key("ed_a").key);
    ASSERT_TRUE(r.ok()) << r.error();
    // A separator is expected unless the text already ends in one. So "" becomes "\n" plus the
    // entry, while text ending in "\n" gets the entry directly.
    const bool newline = !before.empty() && before.back() == '\n';
    EXPECT_EQ(read_text(file()), before + (newline ? "" : "\n") + learned("example.com", "ed_a"));
  }
}

// The main decision table. Each row gives a file, the name of the presented key and the port,
// always for example.com, and says which of four outcomes must follow.
TEST_F(KnownHosts, EvaluatesMatchingLines) {
  // kAccepted and kLearned both succeed as far as the caller sees. Only the file tells them apart:
  // unchanged for the first, one line longer for the second.
  enum Result { kAccepted, kChanged, kRevoked, kLearned };
  struct Case {
    const char* what;
    std::string content;
    std::string presented;
    int port;
    Result result;
    int line;  // for kChanged and kRevoked
  };
  // Most rows present ed_a, so a is the matching pin and b is a pin of the same type with a
  // different key.
  const std::string a = line("example.com", "ed_a"), b = line("example.com", "ed_b");
  const Case cases[] = {
      {"recorded key", a + "\n", "ed_a", 22, kAccepted, 0},
      {"one of several hosts", line("other.org,example.com,x", "ed_a") + "\n", "ed_a", 22, kAccepted, 0},
      {"CRLF line ends", "# c\r\n" + b + "\r\n", "ed_a", 22, kChanged, 2},
      {"key field last, with CR", "example.com ssh-ed25519 " + key("ed_a").b64 + "\r\n", "ed_a", 22, kAccepted, 0},
      {"changed after three comments", "# one\n# two\n#three\n" + b + "\n", "ed_a", 22, kChanged, 4},
      // Any line holding the key trusts it, as in OpenSSH; the first other key is the changed one.
      {"same then another key", a + "\n" + b + "\n", "ed_a", 22, kAccepted, 0},
      {"another key then same", b + "\n" + a + "\n", "ed_a", 22, kAccepted, 0},
      {"two other keys", line("x", "ed_a") + "\n" + b + "\n" + line("example.com", "ed_b") + "\n", "ed_a", 22,
       kChanged, 2},
      {"other types ignored", line("example.com", "rsa_b") + "\n" + a + "\n", "ed_a", 22, kAccepted, 0},
      {"rsa checked against rsa only", a + "\n" + line("example.com", "rsa_b") + "\n", "rsa_a", 22, kChanged, 2},
      {"rsa recorded", line("example.com", "rsa_a") + "\n", "rsa_a", 22, kAccepted, 0},
      {"ecdsa recorded", line("example.com", "ec256") + "\n", "ec256", 22, kAccepted, 0},
      {"bracketed form on 2222", line("[example.com]:2222", "ed_b") + "\n", "ed_a", 2222, kChanged, 1},
      {"bare host is port 22 only", b + "\n", "ed_a", 2222, kLearned, 0},
      {"bracketed 22 is not the bare form", line("[example.com]:22", "ed_b") + "\n", "ed_a", 22, kLearned, 0},
      // Fields as OpenSSH splits them: runs of blanks and tabs, leading blanks skipped.
      {"tabs", "example.com\tssh-ed25519\t" + key("ed_b").b64 + "\n", "ed_a", 22, kChanged, 1},
      {"tabs, recorded key", "example.com\tssh-ed25519\t" + key("ed_a").b64 + "\tc\n", "ed_a", 22, kAccepted, 0},
      {"leading blanks", "# c\n \t " + b + "\n", "ed_a", 22, kChanged, 2},
      {"runs of blanks", "example.com \t ssh-ed25519  " + key("ed_a").b64 + " \t\r\n", "ed_a", 22, kAccepted, 0},
      {"indented comment", "  # " + b + "\n" + a + "\n", "ed_a", 22, kAccepted, 0},
      {"hosts then a comment", "example.com #ssh-ed25519 " + key("ed_b").b64 + "\n", "ed_a", 22, kLearned, 0},
      // A certificate authority pins no plain key, not even one of its own type.
      {"cert-authority, other key", "@cert-authority " + b + "\n", "ed_a", 22, kLearned, 0},
      {"cert-authority, presented key", "@cert-authority\t" + a + "\n", "ed_a", 22, kLearned, 0},
      {"cert-authority of another type", "@cert-authority " + line("example.com", "rsa_b") + "\n", "ed_a", 22,
       kLearned, 0},
      {"revoked, presented key", "# c\n@revoked " + a + "\n", "ed_a", 22, kRevoked, 2},
      {"revoked beats a later pin", "@revoked  " + a + "\n" + a + "\n", "ed_a", 22, kRevoked, 1},
      {"revoked beats a pin and a change", a + "\n" + b + "\n@revoked " + a + "\n", "ed_a", 22, kRevoked, 3},
      {"revoked on 2222", "@revoked " + line("[example.com]:2222", "ed_a") + "\n", "ed_a", 2222, kRevoked, 1},
      {"revoked, other key", "@revoked " + b + "\n", "ed_a", 22, kLearned, 0},
      {"revoked, other key beside a pin", "@revoked " + b + "\n" + a + "\n", "ed_a", 22, kAccepted, 0},
      {"revoked of another type", "@revoked " + line("example.com", "rsa_a") + "\n", "ed_a", 22, kLearned, 0},
      {"revoked for another host", "@revoked " + line("other.org", "ed_a") + "\n", "ed_a", 22, kLearned, 0},
      {"unknown marker", "@pinned " + b + "\n", "ed_a", 22, kLearned, 0},
      {"two markers", "@revoked @cert-authority " + a + "\n", "ed_a", 22, kLearned, 0},
      {"marker run into the hosts", "@revoked" + a + "\n", "ed_a", 22, kLearned, 0},
      {"trailing blank is no key field", "example.com ssh-ed25519 \n", "ed_a", 22, kLearned, 0},
      {"two spaces between fields", "example.com  ssh-ed25519 " + key("ed_a").b64 + "\n", "ed_a", 22, kAccepted, 0},
      {"damaged line of another host", "other.org ssh-ed25519 AAAA!!!!\n" + a + "\n", "ed_a", 22, kAccepted, 0},
      // A host pinned under other key types only must not be re-learned under a new type.
      {"only other types recorded",
       "# c\n" + line("other.org", "ed_b") + "\n" + line("example.com", "ec384") + "\n" + line("example.com", "rsa_a") + "\n",
       "ed_a", 22, kChanged, 3},
      {"ecdsa curve is part of the type", line("example.com", "ec384") + "\n", "ec256", 22, kChanged, 1},
      // A type field that disagrees with its key: OpenSSH passes over the line.
      {"type field of another type", "example.com ssh-rsa " + key("ed_b").b64 + "\n", "ed_a", 22, kLearned, 0},
      {"type field of another type, presented key", "example.com ssh-rsa " + key("ed_a").b64 + "\n", "ed_a", 22,
       kLearned, 0},
      {"type field of another curve", "example.com ecdsa-sha2-nistp256 " + key("ec384").b64 + "\n", "ec256", 22,
       kLearned, 0},
      {"type field a short name", "example.com ED25519 " + key("ed_b").b64 + "\n", "ed_a", 22, kLearned, 0},
      {"type field an rsa signature name", "example.com rsa-sha2-512 " + key("rsa_b").b64 + "\n", "rsa_a", 22,
       kChanged, 1},
      {"mismatched line beside a pin", "example.com ssh-rsa " + key("ed_b").b64 + "\n" + a + "\n", "ed_a", 22,
       kAccepted, 0},
      // Bytes are read as they are: no encoding is required, a NUL ends the line.
      {"non-UTF-8 comment line", "# caf\xe9\n" + a + "\n", "ed_a", 22, kAccepted, 0},
      {"non-UTF-8 comment of a changed key", b + " caf\xe9\n", "ed_a", 22, kChanged, 1},
      {"non-UTF-8 host beside the host", line("caf\xe9.org,example.com", "ed_b") + "\n", "ed_a", 22, kChanged, 1},
      {"non-UTF-8 last line", a + "\nother.org ssh-ed25519 \xc3\x28", "ed_a", 22, kAccepted, 0},
      {"NUL after the key", a + std::string("\0 junk\n", 7), "ed_a", 22, kAccepted, 0},
      {"NUL after the hosts", "example.com" + std::string("\0", 1) + " " + key("ed_b").key.type + " " +
       key("ed_b").b64 + "\n", "ed_a", 22, kLearned, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_text(file(), c.content);
    auto r = check_server_key("example.com", static_cast<std::uint16_t>(c.port), key(c.presented).key);
    // The accept cases use EXPECT and still compare the file after a failure. The refusals use
    // ASSERT because there is no error text to compare when the call succeeded.
    switch (c.result) {
      case kAccepted:
        EXPECT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(read_text(file()), c.content);
        break;
      case kChanged:
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), changed("example.com", c.port, c.line));
        EXPECT_EQ(read_text(file()), c.content);
        break;
      case kRevoked:
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), revoked("example.com", c.port, c.line));
        EXPECT_EQ(read_text(file()), c.content);
        break;
      // No separator is added here, because the content of each kLearned row ends in a line feed.
      // The appended name depends on the port the row uses.
      case kLearned:
        EXPECT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(read_text(file()),
                  c.content + learned(c.port == 22 ? "example.com" : "[example.com]:2222", c.presented));
        break;
    }
  }
}

// Uses ssh-keygen's own hashing rather than hashed_name, so the reader is checked against files
// that OpenSSH really writes.
TEST_F(KnownHosts, HashedEntriesMatchOnlyTheirLookupName) {
  write_text(file(), line("example.com", "ed_a") + "\n" + line("[example.com]:2222", "rsa_a") + "\n");
  run("ssh-keygen -q -H -f '" + file().string() + "' >/dev/null 2>&1");
  const std::string hashed = read_text(file());
  // Guards the rest of the test: if the names were still plain, the checks below would pass
  // without touching the hash code.
  ASSERT_EQ(hashed.rfind("|1|", 0), 0u) << hashed;

  EXPECT_TRUE(check_server_key("example.com", 22, key("ed_a").key).ok());
  EXPECT_TRUE(check_server_key("example.com", 2222, key("rsa_a").key).ok());
  auto r = check_server_key("example.com", 22, key("ed_b").key);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), changed("example.com", 22, 1));
  EXPECT_EQ(read_text(file()), hashed);
  EXPECT_EQ(recorded_key_types("example.com", 2222), std::vector<std::string>{"ssh-rsa"});

  // Line 1 is hashed for the bare name only, so another port is a new server.
  ASSERT_TRUE(check_server_key("example.com", 2200, key("ed_b").key).ok());
  // A learned name is written in plain form even in a file whose other names are hashed.
  EXPECT_EQ(read_text(file()), hashed + learned("[example.com]:2200", "ed_b"));
}

// OpenSSH's hashed form of `name` with the salt `salt`: "|1|" Base64(salt) "|" Base64(HMAC-SHA1).
std::string hashed_name(const std::string& name, const std::string& salt) {
  // Room for the longest digest OpenSSL has. SHA-1 fills 20 bytes, and mac_len says so. The salt
  // is the HMAC key and the name is the message; swapping them would give a hash that matches
  // nothing.
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_len = 0;
  HMAC(EVP_sha1(), salt.data(), static_cast<int>(salt.size()), reinterpret_cast<const unsigned char*>(name.data()),
       name.size(), mac, &mac_len);
  auto b64 = [](const unsigned char* p, std::size_t n) {
    // EVP_EncodeBlock writes four characters per started group of three bytes plus a closing NUL.
    // For 20 bytes that is 4 * 7 + 1 = 29, and the resize to the returned 28 drops the NUL.
    std::string out(4 * ((n + 2) / 3) + 1, '\0');
    out.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), p, static_cast<int>(n))));
    return out;
  };
  return "|1|" + b64(reinterpret_cast<const unsigned char*>(salt.data()), salt.size()) + "|" + b64(mac, mac_len);
}

// Host fields read as OpenSSH reads them: patterns with `*` and `?`, letter case ignored, a negated
// match voiding the whole field, a hashed entry only as the whole field.
TEST_F(KnownHosts, HostFieldsMatchAsOpenSshMatchesThem) {
  // 20 bytes is the length of a SHA-1 digest and the salt length that is accepted. The rows with 8
  // and 32 bytes differ from the good one in nothing else.
  const std::string salt(20, 's');
  const std::string hashed = hashed_name("example.com", salt);
  // Stars match any text, so only the length can make this fail. The row with substr(1) has 1022
  // characters and matches, which fixes the limit from both sides.
  const std::string long_pattern(1023, '*');
  struct Case {
    std::string hosts;
    std::string host;
    int port;
    bool matches;
  };
  // The pattern is compared with the lookup name, "example.com" on port 22 and
  // "[example.com]:2222" on 2222. Brackets are ordinary characters there, so "[example.com]:*"
  // fails on port 22, whose name has none, and "[example.com]:2?" fails on 2222 because "?" takes
  // exactly one character.
  const Case cases[] = {
      {"*", "example.com", 22, true},
      {"*", "example.com", 2222, true},
      {"*.com", "example.com", 22, true},
      {"example.*", "example.com", 22, true},
      {"exa?ple.co?", "example.com", 22, true},
      {"e*e*.c*m", "example.com", 22, true},
      {"**.com", "example.com", 22, true},
      {"exa?le.com", "example.com", 22, false},
      {"*.org", "example.com", 22, false},
      {"example.co", "example.com", 22, false},
      {"?example.com", "example.com", 22, false},
      {"[example.com]:2222", "example.com", 2222, true},
      {"[example.*]:2222", "example.com", 2222, true},
      {"[example.com]:222?", "example.com", 2222, true},
      {"[*]:*", "example.com", 2222, true},
      {"other.org,[*.com]:2222", "example.com", 2222, true},
      {"[example.com]:*", "example.com", 22, false},
      {"[example.com]:2?", "example.com", 2222, false},
      {"example.*", "example.com", 2222, false},
      // Letter case: OpenSSH lower-cases the name it looks up and the patterns it compares.
      {"EXAMPLE.COM", "example.com", 22, true},
      {"example.com", "EXAMPLE.COM", 22, true},
      {"[Example.*]:2222", "eXample.com", 2222, true},
      {"EXA?PLE.*", "example.COM", 22, true},
      // Negation: a negated match voids the field, wherever it stands; alone it matches nothing.
      {"!example.com", "example.com", 22, false},
      {"!example.com,example.com", "example.com", 22, false},
      {"example.com,!example.com", "example.com", 22, false},
      {"*,!*.com", "example.com", 22, false},
      {"!EXAMPLE.com,*", "example.com", 22, false},
      {"!other.org,example.com", "example.com", 22, true},
      {"!*.org,*.com", "example.com", 22, true},
      {"!other.org", "example.com", 22, false},
      {"other.org,,x", "example.com", 22, false},
      // Hashed: the whole field only, with a 20-byte salt, of the lower-cased name.
      {hashed, "example.com", 22, true},
      {hashed, "Example.Com", 22, true},
      {hashed_name("Example.com", salt), "Example.com", 22, false},
      {hashed_name("[example.com]:2222", salt), "example.com", 2222, true},
      {hashed, "example.com", 2222, false},
      {hashed + ",other.org", "example.com", 22, false},
      {"other.org," + hashed, "example.com", 22, false},
      {hashed_name("example.com", std::string(8, 's')), "example.com", 22, false},
      {hashed_name("example.com", std::string(32, 's')), "example.com", 22, false},
      // OpenSSH gives up on a list holding a pattern of 1023 characters or more.
      {long_pattern.substr(1), "example.com", 22, true},
      {long_pattern, "example.com", 22, false},
      {"example.com," + long_pattern, "example.com", 22, false},
  };
  // Each field is judged twice against ed_a. With ed_a on the line, a match means trusted. With
  // ed_b on it, a match means refusal. Together they show that a matching line both grants trust
  // and blocks another key, and that a line that does not match does neither.
  for (const auto& c : cases) {
    // Cut to 80 characters so that the rows with over a thousand stars stay readable in a failure
    // message.
    SCOPED_TRACE(c.hosts.substr(0, 80) + " against " + c.host + ":" + std::to_string(c.port));
    const auto pinned = brackmoor::ssh::judge_host_key(line(c.hosts, "ed_a") + "\n", c.host,
                                                       static_cast<std::uint16_t>(c.port), key("ed_a").key);
    // An error is wrong here even for rows that do not match: a host without a matching line is
    // unknown, which is a value, not a failure.
    ASSERT_TRUE(pinned) << pinned.error();
    EXPECT_EQ(*pinned == brackmoor::ssh::KeyStatus::trusted, c.matches);
    const auto other = brackmoor::ssh::judge_host_key(line(c.hosts, "ed_b") + "\n", c.host,
                                                      static_cast<std::uint16_t>(c.port), key("ed_a").key);
    EXPECT_EQ(!other, c.matches);
  }

  // Many stars against a long name that they do not match: answered at once.
  const std::string name(20000, 'a');
  // The name has no "b", so the match must fail in the end. A matcher that retries every way of
  // sharing the letters among the stars would in practice not finish. No time is measured; such a
  // matcher would show as a hanging test.
  const auto r = brackmoor::ssh::judge_host_key(line("*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b", "ed_b") + "\n", name, 22,
                                                key("ed_a").key);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, brackmoor::ssh::KeyStatus::unknown);
}

// Matching ignores case, while messages and learned lines keep the caller's spelling.
TEST_F(KnownHosts, HostSavedInAnotherCaseFindsItsLineAndKeepsItsSpelling) {
  write_text(file(), line("[localhost]:2222", "ed_b") + "\n");
  auto r = check_server_key("LocalHost", 2222, key("ed_a").key);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), changed("LocalHost", 2222, 1));

  // Learned under the name as saved; found again under any spelling.
  write_text(file(), "");
  // The lookup uses the lower-cased name, but the appended line must still read EXAMPLE.COM. The
  // lower-case call after it has to find that line and append nothing.
  ASSERT_TRUE(check_server_key("EXAMPLE.COM", 22, key("ed_a").key).ok());
  EXPECT_EQ(read_text(file()), "\n" + learned("EXAMPLE.COM", "ed_a"));
  ASSERT_TRUE(check_server_key("example.com", 22, key("ed_a").key).ok());
  EXPECT_EQ(read_text(file()), "\n" + learned("EXAMPLE.COM", "ed_a"));
}

// The line carries ed_b, so a false match would show as a changed key. An undecodable hash is just
// a name that does not match, not a file error, and the host is learned as new.
TEST_F(KnownHosts, HashedEntryWithBadBase64NeverMatches) {
  const std::string content = "|1|not*base64|AAAA " + std::string("ssh-ed25519 ") + key("ed_b").b64 + "\n";
  write_text(file(), content);
  ASSERT_TRUE(check_server_key("example.com", 22, key("ed_a").key).ok());
  EXPECT_EQ(read_text(file()), content + learned("example.com", "ed_a"));
}

// A damaged key on a line that names the host refuses the connection, even when a good pin stands
// beside it. The same damage on another host's line is passed over, as EvaluatesMatchingLines
// shows.
TEST_F(KnownHosts, UnusableFileRefusesWithoutWriting) {
  const std::string a = line("example.com", "ed_a");
  struct Case {
    const char* what;
    std::string content;
  };
  // The truncated key is cut at 40 characters, a multiple of four, so it is still valid Base64. It
  // decodes to 30 of the 51 bytes of an ed25519 blob and has to be caught by the key parser
  // instead.
  const Case cases[] = {
      {"key field not Base64", "example.com ssh-ed25519 AAAA!!!!\n"},
      {"key field Base64 but no key", "example.com ssh-ed25519 aGVsbG8gd29ybGQ=\n"},
      {"damaged key on a matching revoked line", "@revoked example.com ssh-ed25519 AAAA!!!!\n" + a + "\n"},
      {"unknown key type", "example.com ssh-foo AAAAB3NzaC1mb28AAAABeA==\n"},
      {"truncated key", "example.com ssh-ed25519 " + key("ed_a").b64.substr(0, 40) + "\n"},
      {"damaged line after a good one", a + "\nexample.com ssh-ed25519 AAAA\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_text(file(), c.content);
    auto r = check_server_key("example.com", 22, key("ed_a").key);
    ASSERT_FALSE(r.ok());
    // rfind with position 0 tests for a prefix. The detail after it differs from case to case and
    // is left open.
    EXPECT_EQ(r.error().rfind("known_hosts error: ", 0), 0u) << r.error();
    EXPECT_EQ(read_text(file()), c.content);
  }
}

// Treating any read error as "no entries" would let a new key be learned although the pins could
// not be read. So errors other than a missing file must refuse.
TEST_F(KnownHosts, OnlyAMissingFileCountsAsEmpty) {
  // A folder where the file should be: opening works, reading fails.
  fs::create_directories(file());
  auto r = check_server_key("example.com", 22, key("ed_a").key);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "known_hosts error: Is a directory");
  fs::remove_all(home_ / ".ssh");

  // A plain file where the .ssh folder should be.
  write_text(home_ / ".ssh", "x");
  r = check_server_key("example.com", 22, key("ed_a").key);
  ASSERT_FALSE(r.ok());
  // A path through a plain file gives a different error from a missing file, so it must not count
  // as first contact.
  EXPECT_EQ(r.error(), "known_hosts error: Not a directory");
  EXPECT_EQ(read_text(home_ / ".ssh"), "x");
}

TEST_F(KnownHosts, LearningFailureIsReported) {
  // The file is a dangling link into a folder that does not exist: missing for reading, and
  // impossible to create for appending.
  fs::create_directories(home_ / ".ssh");
  fs::create_symlink(home_ / "nowhere" / "known_hosts", file());
  auto r = check_server_key("example.com", 22, key("ed_a").key);
  ASSERT_FALSE(r.ok());
  // The wording shows which step failed: reading took the file as missing and went on, and the
  // append reported the error. A key that could not be saved is not accepted.
  EXPECT_EQ(r.error(), "could not write known_hosts: No such file or directory");
}

// Covers the list of key types a host already has in the file, including which lines must not add
// to it.
TEST_F(KnownHosts, RecordedKeyTypesInFileOrderWithoutRepeats) {
  EXPECT_TRUE(recorded_key_types("example.com", 22).empty());

  // For port 22 the first rsa line gives ssh-rsa, ed_a gives ssh-ed25519, rsa_b is a repeat, and
  // the pattern EXAMPLE.* adds ecdsa-sha2-nistp256. The damaged line does not spoil the call.
  // ec384 stands for this host only behind @cert-authority and @revoked, so nistp384 in the result
  // would mean that marked lines were counted.
  write_text(file(), "# c\n" + line("example.com", "rsa_a") + "\n" + line("other.org", "ec384") + "\n" +
                         line("example.com", "ed_a") + "\n" + line("example.com", "rsa_b") + "\n" +
                         "example.com ssh-ed25519 AAAA!!!!\n" + "# caf\xe9\n" + line("[example.com]:2222", "ec384") +
                         "\n" + line("x,EXAMPLE.*", "ec256") + "\n" + line("!example.com", "ed_b") + "\n" +
                         "example.com ssh-rsa " + key("ed_b").b64 + "\n" + "@cert-authority " +
                         line("example.com", "ec384") + "\n@revoked " + line("example.com", "ec384") + "\n");
  EXPECT_EQ(recorded_key_types("example.com", 22),
            (std::vector<std::string>{"ssh-rsa", "ssh-ed25519", "ecdsa-sha2-nistp256"}));
  EXPECT_EQ(recorded_key_types("example.com", 2222), std::vector<std::string>{"ecdsa-sha2-nistp384"});
}

}  // namespace
