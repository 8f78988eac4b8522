// The updater against a real HTTPS server on 127.0.0.1 and signatures made by the real minisign tool.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <random>
#include <stop_token>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "update_server.hpp"
#include "updater/executable.hpp"
#include "updater/minisign.hpp"
#include "updater/task_threads.hpp"
#include "updater/updater.hpp"
#include "updater/version.hpp"

namespace up = brackmoor::updater;
namespace fs = std::filesystem;
using namespace brackmoor::test::updates;
using brackmoor::test::TempDir;
using namespace std::chrono_literals;

namespace {

// The seed is fixed, so each run and each call with the same length yields the same bytes. A test
// can therefore compare an installed file with new_binary_ and cut or flip bytes at known places.
std::string random_bytes(std::size_t n) {
  std::mt19937 gen(42);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

// The span only borrows the string's storage, so the string has to stay alive and keep its size
// while the callee reads it.
std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A genuine prehashed signature relabelled as a legacy one: the algorithm bytes ("ED" to "Ed") are
// not covered by the global signature, so the rest still verifies.
std::string relabelled_legacy(const std::string& signature) {
  // The signature proper is the Base64 text on the second line, between the first and the second
  // newline. Only that piece is decoded, changed and encoded again; the comment lines and the
  // global signature around it are copied back as they were.
  const auto start = signature.find('\n') + 1;
  const auto end = signature.find('\n', start);
  auto raw = up::decode_base64(signature.substr(start, end - start));
  EXPECT_TRUE(raw && raw->starts_with("ED"));
  (*raw)[1] = 'd';
  return signature.substr(0, start) + base64(*raw) + signature.substr(end);
}

// The BLAKE2b-512 of `data`: what a prehashed signature signs, and what a legacy label would take
// for the signed bytes themselves.
std::string digest_of(const std::string& data) {
  up::Prehash hash;
  hash.update(as_bytes(data));
  const up::Digest digest = hash.finish();
  // These are the raw digest bytes, not hex text. Building from the iterator pair keeps zero bytes
  // inside the digest, which a C string would end at.
  return std::string(digest.begin(), digest.end());
}

TEST(UpdaterVersion, OnlyAStrictlyNewerVersionIsAnUpdate) {
  struct Case {
    const char* offered;
    const char* running;
    bool newer;
  };
  // Pre-release identifiers are compared one by one: alpha.10 beats alpha.2 because 10 is greater
  // than 2 as a number, and alpha.1 beats alpha because, with an equal beginning, the longer list
  // ranks higher.
  for (auto c : std::initializer_list<Case>{
           {"0.2.0", "0.1.0", true},
           {"0.1.1", "0.1.0", true},
           {"0.10.0", "0.9.0", true},  // numbers, not texts
           {"1.0.0", "0.99.99", true},
           {"0.1.0", "0.1.0", false},
           {"0.0.9", "0.1.0", false},
           {"0.1.0+build.7", "0.1.0", false},  // build metadata does not count
           {"0.1.0-rc.1", "0.1.0", false},     // a pre-release is older than its release
           {"0.1.0", "0.1.0-rc.1", true},
           {"1.0.0-alpha.10", "1.0.0-alpha.2", true},
           {"1.0.0-beta", "1.0.0-alpha.1", true},
           {"1.0.0-alpha.1", "1.0.0-alpha", true},
           {"1.0.0-alpha", "1.0.0-1", true},  // alphanumeric identifiers rank above numeric ones
       }) {
    auto r = up::is_newer(c.offered, c.running);
    // The assertion leaves the test before *r is read from a failed result.
    ASSERT_TRUE(r) << c.offered << ": " << r.error();
    EXPECT_EQ(*r, c.newer) << c.offered << " vs " << c.running;
  }
  // Among these, 01.2.0 has a leading zero, 0.2.0- and a..b hold an empty identifier, and the
  // twenty nines exceed the largest 64-bit number (about 1.8e19), so they have to be refused
  // rather than wrapped to a smaller one.
  for (const char* bad : {"v0.2.0", "0.2", "0.2.0.1", "01.2.0", "0.2.0-", "0.2.0-a..b", "", "0.2.x",
                          "99999999999999999999.0.0"}) {
    auto r = up::is_newer(bad, "0.1.0");
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), std::string("invalid version ") + bad);
  }
}

TEST(UpdaterSignature, ChecksDataKeyIdAndTrustedComment) {
  // Both keys sign the same file further down, so the key is the only difference in that case.
  MinisignKey key, other;
  TempDir dir;
  const std::string data = random_bytes(5000);
  // Signing works on the file while verify gets the same bytes from memory, so the file has to be
  // written before the first call to sign.
  write_file(dir / "app", data);
  auto pk = up::parse_public_key(key.pubkey_base64());
  ASSERT_TRUE(pk) << pk.error();

  const std::string sig = key.sign(dir / "app", "0.2.0");
  // "ED" is 0x45 0x44, bits 01000101 01000100. The first two groups of six are 17 and 20, which
  // Base64 writes as R and U. The third character already mixes in the next byte, so only two are
  // compared.
  EXPECT_EQ(sig.substr(sig.find('\n') + 1, 2), "RU");  // "ED" in Base64: prehashed
  auto ok = up::verify(*pk, as_bytes(data), sig);
  EXPECT_TRUE(ok) << ok.error();

  std::string changed = data;
  // One bit changes and the length stays at 5000, so only the signature over the content can
  // reveal it.
  changed[1234] ^= 1;
  auto r = up::verify(*pk, as_bytes(changed), sig);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "update signature does not match the download");

  // The trusted comment is the third line; editing it must break the global signature.
  std::string forged = sig;
  // 13 is the length of "version:0.2.0", and the new text is equally long. The data and its own
  // signature stay untouched, so the error has to come from the check on the trusted comment.
  forged.replace(forged.find("version:0.2.0"), 13, "version:9.2.0");
  r = up::verify(*pk, as_bytes(data), forged);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "update signature's trusted comment does not verify");

  // Legacy signatures are refused, a genuine one (minisign -l) as much as a relabelled prehashed
  // one, which would otherwise verify the 64-byte digest as if it were the signed file.
  const std::string legacy_error =
      "malformed update signature: a legacy (Ed) signature; updates are signed prehashed (ED)";
  const std::string legacy = key.sign(dir / "app", "0.2.0", true);
  // "Ed" is 0x45 0x64: the second group of six bits becomes 010110, or 22, which is W where the
  // prehashed form has U.
  EXPECT_EQ(legacy.substr(legacy.find('\n') + 1, 2), "RW");  // "Ed"
  r = up::verify(*pk, as_bytes(data), legacy);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), legacy_error);
  const std::string relabelled = relabelled_legacy(sig);
  // The digest is what the relabelled signature would really match, the data is what it was made
  // for. Expecting one error for both shows that the label decides, whatever bytes come with it.
  for (const std::string& bytes : {digest_of(data), data}) {
    r = up::verify(*pk, as_bytes(bytes), relabelled);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), legacy_error);
  }

  r = up::verify(*pk, as_bytes(data), other.sign(dir / "app", "0.2.0"));
  ASSERT_FALSE(r);
  // The signature is valid in itself, so the message has to name the foreign key instead of
  // blaming the download. Only the beginning is compared, because the keys are made for the test
  // and the key's name follows.
  EXPECT_TRUE(r.error().starts_with("update is signed by key ")) << r.error();

  // The second text has characters outside the Base64 alphabet. In the third, RUQ= decodes to just
  // the two bytes "ED": the right algorithm with no key id or signature after it, so the length
  // has to be checked as well as the label.
  for (const char* junk : {"", "untrusted comment: x\nnot base64!\ntrusted comment: y\nAAAA\n",
                           "untrusted comment: x\nRUQ=\ntrusted comment: y\nAAAA\n"}) {
    r = up::verify(*pk, as_bytes(data), junk);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("malformed update signature: ")) << r.error();
  }
  // The outer Base64 is well formed, but the inner AAAA decodes to three bytes, far too few for a
  // minisign public key.
  EXPECT_FALSE(up::parse_public_key(base64("untrusted comment: x\nAAAA\n")));
}

// A release's signature names its version in the trusted comment, in one exact form.
TEST(UpdaterSignature, TrustedCommentNamesTheVersionExactly) {
  for (const char* good : {"version:0.2.0", "version:1.0.0-rc.1+build.7"}) {
    auto v = up::signed_version(good);
    ASSERT_TRUE(v) << good << ": " << v.error();
    // Putting the prefix back has to give the input again, which shows that pre-release and build
    // parts are returned whole.
    EXPECT_EQ("version:" + *v, good);
  }
  // The version has to be the whole comment: a space, a tab with a further field, or a field in
  // front is refused even where a valid version:0.2.0 stands inside the text.
  for (const char* bad : {"", "version:", "version: 0.2.0", "version:0.2.0 ", "version:0.2.0\tfile:app",
                          "Version:0.2.0", "version=0.2.0", "version:v0.2.0", "timestamp:1700000000\tversion:0.2.0",
                          "brackmoor 0.2.0"})
    EXPECT_FALSE(up::signed_version(bad)) << bad;
}

// The settings this build was compiled with: release values, or the test build's loopback ones.
TEST(UpdaterSettings, CompiledInSettingsAreUsable) {
  auto s = up::compiled_settings();
  EXPECT_TRUE(s.endpoint.starts_with("https://")) << s.endpoint;
  EXPECT_TRUE(s.endpoint.ends_with("/updates/stable/latest.json")) << s.endpoint;
  auto pk = up::parse_public_key(s.pubkey);
  EXPECT_TRUE(pk) << pk.error();
  EXPECT_EQ(s.current_version, "0.1.0");
  // A build may name no CA file; one that is named has to exist on the machine that runs the test.
  if (!s.ca_file.empty()) {
    EXPECT_TRUE(fs::exists(s.ca_file)) << s.ca_file;
  }
}

// The page's updater work runs on threads that the extension owns: dropping them stops what still
// runs and waits for it, and a task that finished is not kept.
TEST(UpdaterThreads, DestroyingStopsAndJoinsRunningTasks) {
  // Declared outside the block because the tasks hold it by reference and still write to it while
  // the threads are being destroyed.
  std::atomic<int> finished = 0;
  {
    up::TaskThreads threads;
    for (int i = 0; i < 3; ++i)
      threads.start([&](std::stop_token stop) {
        while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
        // Reached only after a stop request. The count of 3 after the block therefore shows both
        // that each task was told to stop and that the destructor waited for it.
        ++finished;
      });
    // A short task runs beside the blocked ones: a check never waits behind a download.
    auto quick = std::make_shared<int>(0);
    // Watches whether the quick task still exists. The move below leaves its closure as the sole
    // owner, so the pointer expires once the finished task has been dropped; a copy left in this
    // scope would keep the loop waiting forever.
    std::weak_ptr<int> quick_alive = quick;
    threads.start([quick = std::move(quick)](std::stop_token) {});
    while (!quick_alive.expired()) std::this_thread::sleep_for(1ms);
    // The three blocked tasks are still waiting here, so the quick one was run and dropped without
    // any of them ending first.
    EXPECT_EQ(finished, 0);
  }
  EXPECT_EQ(finished, 3);
}

// A second install in the same process must again replace the program's own path, not a file
// named after the kernel's "(deleted)" mark.
TEST(UpdaterExecutable, FoundUnderItsNameAlsoAfterBeingReplaced) {
  auto self = up::running_executable();
  ASSERT_TRUE(self) << self.error();
  // Tied to the name of the test program: renaming that build target means changing this line too.
  EXPECT_EQ(self->filename(), "integration_tests");

  TempDir dir;
  // A copy of sleep serves as a running program whose file can be replaced without touching the
  // test program itself.
  fs::copy_file("/bin/sleep", dir / "app");
  fs::permissions(dir / "app", fs::perms(0755));
  // The argument array needs writable characters, so both texts live in named strings that last
  // beyond the spawn. Thirty seconds also bounds the child's life should the test stop early.
  std::string app = (dir / "app").string(), seconds = "30";
  char* argv[] = {app.data(), seconds.data(), nullptr};
  pid_t pid;
  // posix_spawn returns the error number itself, so zero means success and errno is not consulted.
  ASSERT_EQ(posix_spawn(&pid, app.c_str(), nullptr, nullptr, argv, nullptr), 0);
  fs::path link = "/proc/" + std::to_string(pid) + "/exe";

  auto before = up::executable_behind(link);
  write_file(dir / "new", "new build");
  // Renaming swaps the directory entry while the child keeps running from the old file, whose link
  // in /proc then reads as "(deleted)". Writing straight into the running file would be refused by
  // the kernel.
  fs::rename(dir / "new", dir / "app");
  auto after = up::executable_behind(link);
  // The child is killed and reaped before the first assertion that could leave the test, so no
  // process stays behind. Both readings of the link come earlier, since it needs the live process.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  ASSERT_TRUE(before && after);
  EXPECT_EQ(*before, dir / "app");
  EXPECT_EQ(*after, dir / "app");
}

class UpdaterServerTest : public ::testing::Test {
 protected:
  TempDir site_;
  // Takes the folder's path, so site_ has to be declared before it. Members are destroyed in
  // reverse order, so the server goes before the folder it serves.
  UpdateServer server_{site_.path()};
  MinisignKey key_;
  TempDir install_dir_;
  // Differs from the new build in content and length; the refusal tests read it back to show that
  // the target was not touched.
  const std::string old_binary_ = "#!/bin/sh\necho old build\n";
  // Large enough to arrive in several chunks. The limit tests spell out 299999 bytes in their
  // messages, so a change of this size has to be carried over there.
  const std::string new_binary_ = random_bytes(300'000);

  void SetUp() override {
    write_file(target(), old_binary_);
    // The mode is part of the test: after an install the new file is expected to be 0755 as well.
    chmod(target().c_str(), 0755);
  }

  fs::path target() const { return install_dir_ / "brackmoor"; }

  up::Settings settings() const {
    // Filled by position. The platform is the one this build was compiled for, so the manifest
    // entry written by publish matches it, and download_limit keeps its default. Each call gives a
    // fresh copy that a test may alter.
    return {server_.url("files", "latest.json"), key_.pubkey_base64(), server_.ca_file().string(), "0.1.0",
            up::compiled_settings().platform};
  }

  // Puts `bytes` on the server as the build of `version`, signed as `signature` (by our key when
  // empty), and a manifest offering it under `mode`.
  void publish(const std::string& version, const std::string& bytes, const char* mode = "files",
               std::string signature = {}) {
    std::string name = "brackmoor-" + version;
    // The build has to be on disk before it is signed, because sign is given its path. With a
    // signature passed in, nothing is signed here, and so a test can pair a build with a signature
    // that does not fit.
    write_file(site_ / name, bytes);
    if (signature.empty()) signature = key_.sign(site_ / name, version);
    // The mode affects only the build's address; how the manifest is served depends on the
    // endpoint in the settings. The linux-other entry is a decoy with an unusable address, so
    // picking the wrong platform cannot go unnoticed.
    nlohmann::json manifest = {
        {"version", version},
        {"notes", "Faster listings."},
        {"pub_date", "2025-06-01T12:00:00Z"},
        {"platforms",
         {{up::compiled_settings().platform, {{"url", server_.url(mode, name)}, {"signature", base64(signature)}}},
          {"linux-other", {{"url", "https://127.0.0.1:1/nothing"}, {"signature", ""}}}}}};
    write_file(site_ / "latest.json", manifest.dump());
  }

  // What the page does: check, download, install; answers the first failure or "no update".
  std::string check_download_install(const up::Settings& s) {
    auto offer = up::check(s, 30s);
    if (!offer) return offer.error();
    // The answer has two layers: the outer one holds an error or a result, the inner one is empty
    // when there is nothing newer. Hence the double dereference below.
    if (!*offer) return "no update";
    auto verified = up::download(s, **offer, [](const up::DownloadEvent&) {}, 60s);
    if (!verified) return verified.error();
    auto installed = up::install(*verified, target());
    return installed ? "installed" : installed.error();
  }
};

TEST_F(UpdaterServerTest, CheckOffersANewerVersion) {
  publish("0.2.0", new_binary_);
  auto offer = up::check(settings(), 30s);
  ASSERT_TRUE(offer) << offer.error();
  ASSERT_TRUE(offer->has_value());
  const up::Update& u = **offer;
  EXPECT_EQ(u.version, "0.2.0");
  EXPECT_EQ(u.current_version, "0.1.0");
  EXPECT_EQ(u.notes, "Faster listings.");
  EXPECT_EQ(u.pub_date, "2025-06-01T12:00:00Z");
  EXPECT_EQ(u.url, server_.url("files", "brackmoor-0.2.0"));
  // The manifest carries the signature file in Base64; the offer already holds the decoded text.
  EXPECT_TRUE(u.signature.starts_with("untrusted comment:")) << u.signature;
}

TEST_F(UpdaterServerTest, CheckOffersNothingForTheSameOrAnOlderVersion) {
  for (const char* version : {"0.1.0", "0.0.9", "0.1.0-rc.1"}) {
    publish(version, new_binary_);
    auto offer = up::check(settings(), 30s);
    ASSERT_TRUE(offer) << version << ": " << offer.error();
    // Having nothing newer is a success with an empty offer, not an error.
    EXPECT_FALSE(offer->has_value()) << version;
  }
}

TEST_F(UpdaterServerTest, CheckFailures) {
  publish("0.2.0", new_binary_);
  struct Case {
    const char* name;
    // A case may change its settings, the served manifest, or both. Settings are made anew for
    // each case but a rewritten manifest stays, so cases that need the published one have to come
    // before those that overwrite it.
    std::function<void(up::Settings&)> setup;
    std::string error_part;
  };
  // For plain http, the five characters "https" are replaced by "http" and the rest of the address
  // stays. The last case has no platforms either, yet expects the version error, so the version
  // has to be judged before the download is looked up.
  std::vector<Case> cases{
      {"certificate not trusted", [](up::Settings& s) { s.ca_file.clear(); }, "certificate"},
      {"plain http", [](up::Settings& s) { s.endpoint.replace(0, 5, "http"); }, "not supported"},
      {"missing manifest", [&](up::Settings& s) { s.endpoint = server_.url("files", "nope.json"); }, "404"},
      {"not json",
       [&](up::Settings&) { write_file(site_ / "latest.json", "<html>"); }, "invalid update manifest: not JSON"},
      {"no entry for this platform",
       [&](up::Settings&) {
         write_file(site_ / "latest.json", R"({"version":"0.2.0","platforms":{"linux-other":{}}})");
       },
       "update 0.2.0 has no download for linux-"},
      {"version is not semantic",
       [&](up::Settings&) { write_file(site_ / "latest.json", R"({"version":"v0.2.0","platforms":{}})"); },
       "invalid version v0.2.0"},
  };
  for (auto& c : cases) {
    up::Settings s = settings();
    c.setup(s);
    auto offer = up::check(s, 30s);
    ASSERT_FALSE(offer) << c.name;
    EXPECT_NE(offer.error().find(c.error_part), std::string::npos) << c.name << ": " << offer.error();
  }
}

TEST_F(UpdaterServerTest, DownloadReportsProgressThenInstallsAtomically) {
  struct Case {
    const char* mode;
    bool length_known;
  };
  // With chunked transfer no length is announced, so Started has to carry none. After a redirect
  // the length is that of the build itself, not of the redirecting answer.
  for (auto c : {Case{"files", true}, Case{"chunked", false}, Case{"redirect", true}}) {
    SCOPED_TRACE(c.mode);
    // Puts the old build back, since the round before installed the new one and the comparison
    // after install would otherwise pass without any work done.
    write_file(target(), old_binary_);
    publish("0.2.0", new_binary_, c.mode);
    auto offer = up::check(settings(), 30s);
    ASSERT_TRUE(offer && offer->has_value());

    std::vector<up::DownloadEvent> events;
    auto verified = up::download(settings(), **offer, [&](const up::DownloadEvent& e) { events.push_back(e); }, 60s);
    ASSERT_TRUE(verified) << verified.error();

    // Guards the calls to front and back, and is the least a download can report: Started, one
    // Progress, Finished.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front().kind, up::DownloadEvent::Kind::Started);
    if (c.length_known)
      EXPECT_EQ(events.front().content_length, new_binary_.size());
    else
      EXPECT_EQ(events.front().content_length, std::nullopt);
    EXPECT_EQ(events.back().kind, up::DownloadEvent::Kind::Finished);
    std::uint64_t received = 0;
    // Covers all events but the first and the last, whose kinds are checked above.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
      EXPECT_EQ(events[i].kind, up::DownloadEvent::Kind::Progress);
      EXPECT_GT(events[i].chunk_length, 0u);
      received += events[i].chunk_length;
    }
    EXPECT_EQ(received, new_binary_.size());
    EXPECT_GT(events.size(), 3u) << "expected the download in several chunks";

    auto installed = up::install(*verified, target());
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(read_file(target()), new_binary_);
    EXPECT_EQ(fs::status(target()).permissions(), fs::perms(0755));
    // The folder belongs to the target alone, so a count of one means that nothing else was left
    // in it.
    EXPECT_EQ(std::distance(fs::directory_iterator(install_dir_.path()), fs::directory_iterator()), 1)
        << "a temporary file was left beside the target";
  }
}

TEST_F(UpdaterServerTest, InstallIntoAMissingFolderFailsCleanly) {
  publish("0.2.0", new_binary_);
  auto offer = up::check(settings(), 30s);
  ASSERT_TRUE(offer && offer->has_value());
  auto verified = up::download(settings(), **offer, [](const up::DownloadEvent&) {}, 60s);
  ASSERT_TRUE(verified) << verified.error();
  // The download has succeeded by now and the folder "gone" was not created, so the failure has to
  // come from install.
  auto r = up::install(*verified, install_dir_ / "gone" / "brackmoor");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("cannot install the update to ")) << r.error();
}

TEST_F(UpdaterServerTest, NothingInstallsUnlessVerifiedAndNewer) {
  MinisignKey other;
  TempDir scratch;
  // The same bytes as the published build, so signatures made from this copy fit it and a case
  // differs only in key, comment or format.
  write_file(scratch / "other", new_binary_);
  const std::string other_signature = other.sign(scratch / "other", "0.2.0");
  // Our key's signature of the same build, with the trusted comment a release would not carry.
  auto ours = [&](const char* comment) { return key_.sign_with_comment(scratch / "other", comment); };

  struct Case {
    const char* name;
    std::function<void()> publish;
    std::string error_part;
  };
  std::vector<Case> cases{
      {"tampered after signing",
       [&] {
         // Publishing signs the intact build first; the served file is then overwritten with one
         // bit flipped. The other order would sign the altered bytes and the case would pass
         // verification.
         publish("0.2.0", new_binary_);
         std::string tampered = new_binary_;
         tampered[100] ^= 0x20;
         write_file(site_ / "brackmoor-0.2.0", tampered);
       },
       "update signature does not match the download"},
      {"signed by another key", [&] { publish("0.2.0", new_binary_, "files", other_signature); },
       "update is signed by key "},
      {"truncated download", [&] { publish("0.2.0", new_binary_, "truncated"); }, "transfer closed"},
      {"downgrade", [&] { publish("0.0.9", new_binary_); }, "no update"},
      {"signed as 0.3.0, offered as 0.2.0", [&] { publish("0.2.0", new_binary_, "files", ours("version:0.3.0")); },
       "update signature does not match the offered version"},
      {"signed as the running version", [&] { publish("0.2.0", new_binary_, "files", ours("version:0.1.0")); },
       "update signature does not match the offered version"},
      {"signature names no version",
       [&] { publish("0.2.0", new_binary_, "files", ours("timestamp:1700000000\tfile:brackmoor-0.2.0")); },
       "update signature does not match the offered version"},
      {"legacy signature",
       [&] { publish("0.2.0", new_binary_, "files", key_.sign(scratch / "other", "0.2.0", true)); },
       "malformed update signature: a legacy (Ed) signature; updates are signed prehashed (ED)"},
      // A genuine release's signature relabelled, served with the release's 64-byte digest as the build.
      {"prehashed signature relabelled legacy over the digest",
       [&] {
         publish("0.2.0", digest_of(new_binary_), "files", relabelled_legacy(key_.sign(scratch / "other", "0.2.0")));
       },
       "malformed update signature: a legacy (Ed) signature; updates are signed prehashed (ED)"},
  };
  for (auto& c : cases) {
    c.publish();
    EXPECT_NE(check_download_install(settings()).find(c.error_part), std::string::npos) << c.name;
    // Read after each case without resetting the target, as none of them may change it.
    EXPECT_EQ(read_file(target()), old_binary_) << c.name;
  }

  // An older build with a good signature, handed to download directly, is refused as well.
  publish("0.0.9", new_binary_);
  // Skips check, which would not have offered this version. The signature is good and names 0.0.9,
  // leaving the comparison with the running version as the ground for refusal. It is given as
  // plain text here, not in Base64 as in the manifest.
  up::Update older{"0.0.9", "0.1.0", {}, {}, server_.url("files", "brackmoor-0.0.9"),
                   key_.sign(site_ / "brackmoor-0.0.9", "0.0.9")};
  auto r = up::download(settings(), older, [](const up::DownloadEvent&) {}, 60s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "update 0.0.9 is not newer than 0.1.0");
  EXPECT_EQ(read_file(target()), old_binary_);
}

// Whoever controls the manifest can offer any signed build under any number: the build signed as
// 0.0.1 is refused when offered as 99.0.0, before a byte of it is fetched.
TEST_F(UpdaterServerTest, AnOlderSignedBuildOfferedAsNewerIsRefused) {
  write_file(site_ / "old-build", new_binary_);
  // The signature fits these bytes, and only the version in its trusted comment, 0.0.1,
  // contradicts the manifest.
  publish("99.0.0", new_binary_, "files", key_.sign(site_ / "old-build", "0.0.1"));
  auto offer = up::check(settings(), 30s);
  ASSERT_TRUE(offer && offer->has_value());
  // check goes by the manifest's number and does offer the build; the refusal is the job of
  // download.
  EXPECT_EQ((*offer)->version, "99.0.0");
  std::vector<up::DownloadEvent> events;
  auto r = up::download(settings(), **offer, [&](const up::DownloadEvent& e) { events.push_back(e); }, 60s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "update signature does not match the offered version");
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(read_file(target()), old_binary_);
}

// What the server sends is bounded: the manifest by 1 MiB, the build by the settings' limit; an
// endless answer ends with the message as soon as the limit is passed (a time limit far away).
TEST_F(UpdaterServerTest, OversizedAnswersAreRefusedAsTheyArrive) {
  auto manifest_of = [&](std::size_t size) {
    publish("0.2.0", new_binary_);
    std::string text = read_file(site_ / "latest.json");
    // JSON allows blanks after its end, so a padded manifest stays valid and its size alone
    // decides the outcome.
    text.resize(size, ' ');
    write_file(site_ / "latest.json", text);
  };
  struct ManifestCase {
    const char* name;
    const char* mode;
    std::size_t size;
    bool offered;
  };
  // Both sides of the limit are tried: exactly kManifestLimit bytes pass, one more is refused,
  // with the length announced or not. The endless case shows that reading stops without waiting
  // for an end.
  for (auto c : {ManifestCase{"exactly 1 MiB", "files", up::kManifestLimit, true},
                 ManifestCase{"announced one byte over", "files", up::kManifestLimit + 1, false},
                 ManifestCase{"one byte over, length unannounced", "chunked", up::kManifestLimit + 1, false},
                 ManifestCase{"endless", "endless", 1000, false}}) {
    manifest_of(c.size);
    up::Settings s = settings();
    s.endpoint = server_.url(c.mode, "latest.json");
    auto offer = up::check(s, 120s);
    if (c.offered) {
      EXPECT_TRUE(offer && offer->has_value()) << c.name << ": " << (offer ? "no offer" : offer.error());
      continue;
    }
    ASSERT_FALSE(offer) << c.name;
    EXPECT_EQ(offer.error(), "update manifest is larger than 1 MiB") << c.name;
  }

  struct DownloadCase {
    const char* mode;
    std::uint64_t limit;
    bool started;
    const char* error;  // none: the whole build arrives
  };
  // The build has 300000 bytes, so a limit of 299999 is passed by the last one. Served with its
  // length, it is refused before Started; chunked, it has to be counted as it arrives, so Started
  // comes first. 2 << 20 is 2097152 bytes, the 2 MiB of the message. A limit equal to the size
  // lets the build through.
  for (auto c : {DownloadCase{"files", new_binary_.size() - 1, false, "update download is larger than 299999 bytes"},
                 DownloadCase{"chunked", new_binary_.size() - 1, true, "update download is larger than 299999 bytes"},
                 DownloadCase{"endless", 2 << 20, true, "update download is larger than 2 MiB"},
                 DownloadCase{"chunked", new_binary_.size(), true, nullptr}}) {
    SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.limit));
    publish("0.2.0", new_binary_, c.mode);
    auto offer = up::check(settings(), 30s);
    ASSERT_TRUE(offer && offer->has_value());
    up::Settings s = settings();
    s.download_limit = c.limit;
    std::vector<up::DownloadEvent::Kind> kinds;
    auto r = up::download(s, **offer, [&](const up::DownloadEvent& e) { kinds.push_back(e.kind); }, 120s);
    // An empty list means that the refusal came before any event was reported.
    EXPECT_EQ(!kinds.empty(), c.started);
    if (!c.error) {
      EXPECT_TRUE(r) << r.error();
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    // Finished must not be reported for a refused download, or a listener would take it for
    // complete.
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), up::DownloadEvent::Kind::Finished), 0);
  }
}

TEST_F(UpdaterServerTest, DownloadCanBeCancelled) {
  publish("0.2.0", new_binary_, "chunked");
  auto offer = up::check(settings(), 30s);
  ASSERT_TRUE(offer && offer->has_value());
  std::stop_source stop;
  std::vector<up::DownloadEvent::Kind> kinds;
  auto r = up::download(
      settings(), **offer,
      [&](const up::DownloadEvent& e) {
        kinds.push_back(e.kind);
        // The stop is requested from inside the callback, once data has begun to arrive, so it
        // hits a transfer under way. Should another chunk still be reported, asking again has no
        // effect.
        if (e.kind == up::DownloadEvent::Kind::Progress) stop.request_stop();
      },
      60s, stop.get_token());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "download cancelled");
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), up::DownloadEvent::Kind::Finished), 0);
}

}  // namespace
