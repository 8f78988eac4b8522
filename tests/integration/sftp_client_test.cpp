// The SFTP client and the SFTP halves of the file commands, against OpenSSH's sftp-server run over
// a child's pipes in a temporary folder, and against a scripted fake server for what a real server
// never does (odd statuses, missing attributes, hostile names, short reads, silence).
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <openssl/evp.h>

#include "files/sftp_fs.hpp"
#include "base/utf8.hpp"
#include "memory.hpp"
#include "sftp_peer.hpp"

namespace brackmoor::test {
namespace {

namespace fs = std::filesystem;
using asio::awaitable;

std::string sha256(std::span<const std::uint8_t> data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) out += {hex[md[i] >> 4], hex[md[i] & 15]};
  return out;
}

std::vector<std::uint8_t> read_local(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_local(const fs::path& p, std::string_view content = "x") {
  std::ofstream(p, std::ios::binary) << content;
}

class SftpServer : public ::testing::Test {
 protected:
  void SetUp() override {
    peer_ = start_sftp_server(rt_, dir_.path());
    ASSERT_TRUE(peer_.client) << peer_.error;
  }
  void TearDown() override {
    if (peer_.client) peer_.client->close();
  }
  template <class T>
  T run(awaitable<T> a) { return run_on(rt_, std::move(a)); }
  sftp::Client& client() { return *peer_.client; }
  std::string at(const std::string& name) const { return dir_.path().string() + "/" + name; }

  Runtime rt_{4};
  TempDir dir_;
  std::error_code ec_;
  SftpPeer peer_;
};

// ---- listing ----

TEST_F(SftpServer, ListsOddNamesInServerOrderWithKindsAndPerms) {
  const std::vector<std::string> names = {
      "a b", "it's", "quo\"te", "new\nline", "-rf", "--", std::string(255, 'n'), "$(touch pwned)"};
  for (const auto& n : names) write_local(dir_.path() / n, "12345");
  write_local(dir_.path() / "\xff\xfe-raw");
  fs::create_directory(dir_.path() / "sub");
  fs::create_symlink("sub", dir_.path() / "link");
  ::chmod((dir_.path() / "a b").c_str(), 04755);

  auto listing = run(files::sftp_list(client(), dir_.path().string()));
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_EQ(listing->path(), dir_.path().string());
  EXPECT_EQ(listing->backend(), "sftp");

  auto raw = run(client().read_dir(dir_.path().string()));
  ASSERT_TRUE(raw);
  std::vector<std::string> server_order;
  for (const auto& n : *raw)
    if (n.name != "." && n.name != "..") server_order.push_back(utf8_lossy(n.name));
  std::vector<std::string> got;
  std::map<std::string, ListEntry> by_name;
  for (const auto& e : listing->entries()) {
    got.push_back(e.name);
    by_name[e.name] = e;
  }
  EXPECT_EQ(got, server_order);
  for (const auto& n : names) {
    ASSERT_TRUE(by_name.count(n)) << n;
    EXPECT_EQ(by_name[n].kind, "file");
    EXPECT_EQ(by_name[n].size, 5u);
  }
  EXPECT_EQ(by_name["a b"].perms, "rwxr-xr-x");
  EXPECT_EQ(by_name["sub"].kind, "dir");
  EXPECT_EQ(by_name["link"].kind, "link");
  EXPECT_EQ(by_name["it's"].owner, std::to_string(::getuid()));
  EXPECT_GT(by_name["it's"].mtime, 0);
  EXPECT_TRUE(by_name.count("\xEF\xBF\xBD\xEF\xBF\xBD-raw")) << "invalid bytes become U+FFFD";
  EXPECT_FALSE(fs::exists(dir_.path() / "pwned"));
  // The answer's text is JSON, its entries in the same order.
  auto text = listing->take_text();
  auto answer = nlohmann::json::parse(text.begin(), text.end());
  EXPECT_EQ(answer.at("entries").size(), got.size());
  EXPECT_EQ(answer.at("backend"), "sftp");

  auto empty = run(files::sftp_list(client(), at("sub")));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->entries().empty());

  auto missing = run(files::sftp_list(client(), "/x-missing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "/x-missing: No such file: No such file");
}

// ---- small operations ----

TEST_F(SftpServer, MkdirRenameDeleteWithOddNames) {
  for (std::string n : std::vector<std::string>{"a b", "it's", "new\nline", "-rf", std::string(255, 'd')}) {
    SCOPED_TRACE(n);
    auto p = at(n);
    ASSERT_TRUE(run(files::sftp_mkdir(client(), p)));
    EXPECT_TRUE(fs::is_directory(p));
    auto again = run(files::sftp_mkdir(client(), p));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().rfind(p + ": Failure", 0), 0u) << again.error();

    auto to = p.substr(0, p.size() - 1) + "2";  // the 255-byte name stays within the limit
    ASSERT_TRUE(run(files::sftp_rename(client(), p, to)));
    EXPECT_FALSE(fs::exists(p));
    EXPECT_TRUE(fs::is_directory(to));
    ASSERT_TRUE(run(files::sftp_delete(client(), to, false)));
    EXPECT_FALSE(fs::exists(to));
  }
  auto deep = run(files::sftp_mkdir(client(), at("no/such/parent")));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), at("no/such/parent") + ": No such file: No such file");
  auto rename = run(files::sftp_rename(client(), at("gone"), at("x")));
  ASSERT_FALSE(rename);
  EXPECT_EQ(rename.error(), at("gone") + ": No such file: No such file");

  auto home = run(files::sftp_home(client()));
  ASSERT_TRUE(home) << home.error();
  EXPECT_EQ(*home, fs::canonical(dir_.path()).string());
}

TEST_F(SftpServer, DeleteRules) {
  for (std::string p : {"", "/", "///"}) {
    auto r = run(files::sftp_delete(client(), p, true));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "refusing to delete /");
  }
  // Not recursive: a folder that is not empty stays; a link to a folder goes, its target stays.
  fs::create_directories(dir_.path() / "full/inner");
  auto refused = run(files::sftp_delete(client(), at("full"), false));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rfind(at("full") + ": Failure", 0), 0u) << refused.error();
  EXPECT_TRUE(fs::exists(dir_.path() / "full/inner"));
  fs::create_symlink("full", dir_.path() / "ln");
  ASSERT_TRUE(run(files::sftp_delete(client(), at("ln"), false)));
  EXPECT_FALSE(fs::exists(dir_.path() / "ln", ec_) || fs::is_symlink(dir_.path() / "ln"));
  auto missing = run(files::sftp_delete(client(), at("missing"), false));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), at("missing") + ": No such file: No such file");
  fs::create_symlink("full", dir_.path() / "ln");
  ASSERT_TRUE(run(files::sftp_delete(client(), at("ln"), true)));
  EXPECT_TRUE(fs::exists(dir_.path() / "full/inner"));

  // Recursive: a deep tree with odd names goes, bottom-up; a trailing slash is passed on.
  fs::path p = dir_.path() / "tree";
  for (int i = 0; i < 40; ++i) {
    p /= "d " + std::to_string(i);
    fs::create_directories(p);
    write_local(p / "it's");
    write_local(p / "-rf");
  }
  fs::create_symlink("/", dir_.path() / "tree/root-link");
  ASSERT_TRUE(run(files::sftp_delete(client(), at("tree/"), true)));
  EXPECT_FALSE(fs::exists(dir_.path() / "tree"));
  EXPECT_TRUE(fs::exists("/usr/lib/openssh/sftp-server"));
}

// ---- data ----

TEST_F(SftpServer, ReadsAndWritesAreByteExact) {
  EXPECT_EQ(client().read_size(), 261120u);  // from limits@openssh.com
  EXPECT_EQ(client().write_size(), 261120u);
  std::mt19937_64 rng(7);
  const std::size_t sizes[] = {0, 1, client().read_size() * 5 / 2, 100u * 1024 * 1024};
  for (std::size_t size : sizes) {
    SCOPED_TRACE(size);
    std::vector<std::uint8_t> data(size);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    auto path = at("f" + std::to_string(size));

    auto wrote = run([](sftp::Client& c, std::string path, std::span<const std::uint8_t> data) -> awaitable<outcome<void>> {
      BM_CO_TRY(auto file, co_await c.open(path, sftp::kOpenWrite | sftp::kOpenCreate | sftp::kOpenTruncate));
      sftp::FileWriter w(file);
      for (std::size_t pos = 0; pos < data.size(); pos += 262144)
        BM_CO_CHECK(co_await w.write(data.subspan(pos, std::min<std::size_t>(262144, data.size() - pos))));
      BM_CO_CHECK(co_await w.flush());
      co_return co_await file->close();
    }(client(), path, data));
    ASSERT_TRUE(wrote) << wrote.error();
    EXPECT_EQ(sha256(read_local(path)), sha256(data));

    auto back = run([](sftp::Client& c, std::string path) -> awaitable<outcome<std::vector<std::uint8_t>>> {
      BM_CO_TRY(auto file, co_await c.open(path, sftp::kOpenRead));
      sftp::FileReader r(file);
      std::vector<std::uint8_t> out, buf(262144);
      for (;;) {
        BM_CO_TRY(auto n, co_await r.read(buf));
        if (n == 0) break;
        out.insert(out.end(), buf.begin(), buf.begin() + n);
      }
      co_return out;
    }(client(), path));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->size(), size);
    EXPECT_EQ(sha256(*back), sha256(data));
  }
  auto missing = run(client().open(at("nope"), sftp::kOpenRead));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file: No such file");
}

// The server's bytes lent from a buffer of the stream's own, as an SSH channel lends its chunks,
// cut into pieces of sizes that split lengths, headers and data at every kind of place.
class LendingStream final : public ByteStream {
 public:
  explicit LendingStream(std::shared_ptr<ByteStream> inner) : inner_(std::move(inner)) {}
  awaitable<outcome<std::size_t>> read_some(std::span<std::uint8_t> into) override {
    BM_CO_TRY(auto lent, co_await read_view(into));
    std::copy(lent.begin(), lent.end(), into.begin());
    co_return lent.size();
  }
  awaitable<outcome<std::span<const std::uint8_t>>> read_view(std::span<std::uint8_t> scratch) override {
    if (pos_ == have_) {
      BM_CO_TRY(std::size_t n, co_await inner_->read_some(own_));
      pos_ = 0;
      have_ = n;
    }
    static constexpr std::size_t kCuts[] = {1, 2, 3, 4, 5, 7, 13, 4096, 65536, 300000};
    std::size_t n = std::min({kCuts[cut_++ % std::size(kCuts)], have_ - pos_, scratch.size()});
    std::span<const std::uint8_t> lent(own_.data() + pos_, n);
    pos_ += n;
    co_return lent;
  }
  awaitable<outcome<void>> write_all(std::span<const std::uint8_t> bytes) override {
    co_return co_await inner_->write_all(bytes);
  }
  awaitable<outcome<void>> close_write() override { co_return co_await inner_->close_write(); }
  void close() override { inner_->close(); }

 private:
  std::shared_ptr<ByteStream> inner_;
  std::vector<std::uint8_t> own_ = std::vector<std::uint8_t>(1 << 20);
  std::size_t pos_ = 0, have_ = 0, cut_ = 0;
};

TEST_F(SftpServer, AnswersLentInPiecesOfAnySizeArriveWhole) {
  auto server = platform::LocalProcess::start(rt_.executor(), {"/usr/lib/openssh/sftp-server", "-d", dir_.path().string()});
  ASSERT_TRUE(server) << server.error();
  auto lending = std::make_shared<LendingStream>(*server);
  auto opened = run(sftp::open_client(rt_.executor(), lending, std::chrono::seconds(10)));
  ASSERT_TRUE(opened) << opened.error();
  peer_.client->close();
  peer_.client = *opened;

  std::vector<std::uint8_t> data(3 * 1024 * 1024 + 17);
  std::mt19937_64 rng(11);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  {
    std::ofstream out(at("big"), std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }
  for (int i = 0; i < 40; ++i) write_local(dir_.path() / fmt::format("name-{:02}", i));

  auto names = run(client().read_dir(dir_.path().string()));
  ASSERT_TRUE(names) << names.error();
  EXPECT_EQ(names->size(), 41u);

  // Read the way a download reads: views of whole answers where they came whole.
  auto back = run([](sftp::Client& c, std::string path) -> awaitable<outcome<std::vector<std::uint8_t>>> {
    BM_CO_TRY(auto file, co_await c.open(path, sftp::kOpenRead));
    sftp::FileReader r(file);
    std::vector<std::uint8_t> out, scratch(262144);
    for (;;) {
      BM_CO_TRY(auto lent, co_await r.read_view(scratch));
      if (lent.empty()) break;
      out.insert(out.end(), lent.begin(), lent.end());
    }
    co_return out;
  }(client(), at("big")));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->size(), data.size());
  EXPECT_EQ(sha256(*back), sha256(data));
}

TEST_F(SftpServer, ManyRequestsOfManyCommandsInFlight) {
  std::vector<std::uint8_t> content(3 * 1024 * 1024);
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 31 + i / 7);
  std::ofstream(at("big"), std::ios::binary).write(reinterpret_cast<const char*>(content.data()), content.size());
  for (int i = 0; i < 50; ++i) write_local(dir_.path() / ("s" + std::to_string(i)), std::string(i, 'x'));

  std::vector<std::future<bool>> jobs;
  auto spawn = [&](awaitable<bool> a) { jobs.push_back(asio::co_spawn(rt_.executor(), std::move(a), asio::use_future)); };
  for (int i = 0; i < 50; ++i)
    for (int k = 0; k < 4; ++k)
      spawn([](sftp::Client& c, std::string p, std::uint64_t size) -> awaitable<bool> {
        auto a = co_await c.stat(p);
        co_return a && a->size == size;
      }(client(), at("s" + std::to_string(i)), i));
  for (int i = 0; i < 8; ++i)
    spawn([](sftp::Client& c, std::string p, std::string want) -> awaitable<bool> {
      auto file = co_await c.open(p, sftp::kOpenRead);
      if (!file) co_return false;
      sftp::FileReader r(*file);
      std::vector<std::uint8_t> out, buf(100000);  // smaller than a request: parts of replies are kept
      for (;;) {
        auto n = co_await r.read(buf);
        if (!n) co_return false;
        if (*n == 0) break;
        out.insert(out.end(), buf.begin(), buf.begin() + *n);
      }
      co_return sha256(out) == want;
    }(client(), at("big"), sha256(content)));
  for (int i = 0; i < 10; ++i)
    spawn([](sftp::Client& c, std::string p) -> awaitable<bool> {
      auto l = co_await files::sftp_list(c, p);
      co_return l && l->size() == 51;
    }(client(), dir_.path().string()));
  for (auto& j : jobs) EXPECT_TRUE(j.get());
}

// ---- the fake server ----

class FakeServer : public ::testing::Test {
 protected:
  void SetUp() override {
    peer_ = start_fake_sftp_server(rt_);
    ASSERT_TRUE(peer_.client) << peer_.error;
  }
  template <class T>
  T run(awaitable<T> a) { return run_on(rt_, std::move(a)); }
  sftp::Client& client() { return *peer_.client; }
  // The requests the server saw, once it has ended.
  std::string server_log() {
    peer_.client->close();
    run(peer_.process->wait());
    return peer_.process->stderr_text();
  }

  Runtime rt_{4};
  SftpPeer peer_;
};

TEST_F(FakeServer, HostileAndBareEntries) {
  auto listing = run(files::sftp_list(client(), "/names"));
  ASSERT_TRUE(listing) << listing.error();
  std::vector<std::string> names;
  auto entries = listing->entries();
  for (const auto& e : entries) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"first", "second", "\xEF\xBF\xBD\xEF\xBF\xBD" "bad"}));
  const auto& second = entries[1];
  EXPECT_EQ(second.owner, "1000");
  EXPECT_EQ(second.group, "1001");
  EXPECT_EQ(second.kind, "file");
  EXPECT_EQ(entries[0].mtime, 1700000000);
  EXPECT_EQ(entries[0].perms, "rw-r--r--");

  auto bare = run(files::sftp_list(client(), "/bare"));
  ASSERT_TRUE(bare);
  ASSERT_EQ(bare->size(), 1u);
  EXPECT_EQ(bare->entries()[0], (ListEntry{"x", "file", 0, 0, "---------", "0", "0"}));
}

// A folder whose READDIRs never end, each with new names: the listing's text reaches its bound and
// the listing fails with the bound named, the memory it took no more than the bound.
TEST_F(FakeServer, ListingOfAFolderWithoutEndStopsAtItsSize) {
  const std::size_t idle = resident_bytes();
  auto listing = run(files::sftp_list(client(), "/distinct", 4u << 20));
  ASSERT_FALSE(listing);
  EXPECT_EQ(listing.error(), "/distinct: Limit exceeded: listing larger than 4 MiB");
  if (kMemoryIsMeasurable) {
    EXPECT_LT(resident_bytes(), idle + (32u << 20));
  }
  EXPECT_TRUE(run(client().stat("/short")));
}

// The fake holds READDIRs that arrive together and answers them last first: the listing must still
// be every batch once, in request order, with nothing read past the end of the folder for long.
TEST_F(FakeServer, ManyReaddirsInFlightKeepOrderAndCompleteness) {
  auto listing = run(files::sftp_list(client(), "/many"));
  ASSERT_TRUE(listing) << listing.error();
  std::vector<std::string> got, want;
  for (const auto& e : listing->entries()) got.push_back(e.name);
  for (int i = 0; i < 1000; ++i) want.push_back(fmt::format("e{:04}", i));
  EXPECT_EQ(got, want);
  // The client works on after the answers it dropped past the end.
  EXPECT_TRUE(run(client().stat("/short")));

  auto log = server_log();
  int readdirs = 0, widest = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line == "12 /many") ++readdirs;
    if (line.rfind("burst ", 0) == 0) widest = std::max(widest, std::stoi(line.substr(6)));
  }
  EXPECT_EQ(widest, 8) << log;
  // 143 batches and an end of file; what was already in flight then is a few more.
  EXPECT_GE(readdirs, 144);
  EXPECT_LE(readdirs, 144 + 64);
}

TEST_F(FakeServer, StatusAndReplyTexts) {
  struct Case {
    const char* what;
    outcome<void> got;
    const char* want;
  };
  Case cases[] = {
      {"unknown status code", run(client().remove("/odd")), "Unknown status 99: strange"},
      {"status without message", run(client().mkdir("/m")), "Failure: "},
      {"wrong reply kind", run(client().rmdir("/nohandle")), "Unexpected packet"},
  };
  for (auto& c : cases) {
    ASSERT_FALSE(c.got) << c.what;
    EXPECT_EQ(c.got.error(), c.want) << c.what;
  }
  auto home = run(files::sftp_home(client()));
  ASSERT_FALSE(home);
  EXPECT_EQ(home.error(), "no file");
  // The client still works after each of these.
  EXPECT_TRUE(run(client().stat("/short")));
}

// Trees no real server has: each delete ends soon with its answer, memory flat, and nothing outside
// the tree is touched.
TEST_F(FakeServer, RecursiveDeleteOfHostileTrees) {
  std::string deep = "/cycle";
  for (int i = 0; i <= files::kMaxDeleteDepth; ++i) deep += "/again";
  std::string too_long = "/long";
  while (too_long.size() <= files::kMaxDeletePath) too_long += "/" + std::string(200, 'n');
  const struct {
    const char* path;
    std::string error;  // empty: success
  } cases[] = {
      {"/cycle", deep + ": folder tree deeper than 256 levels"},
      {"/long", too_long + ": path longer than 4096 bytes"},
      {"/swap", "/swap/sub: replaced while being deleted"},
      {"/links", ""},
  };
  const std::size_t idle = resident_bytes();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Named: the coroutine holds the path by reference until it ends.
    const std::string path = c.path;
    auto done = start_on(rt_, files::sftp_delete(client(), path, true));
    ASSERT_EQ(done.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    auto r = std::move(*done.get());
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
  if (kMemoryIsMeasurable) {
    EXPECT_LT(resident_bytes(), idle + (64u << 20));
  }
  auto log = server_log();
  // What a swapped folder listed lies elsewhere: never removed. A link is removed, never entered.
  EXPECT_EQ(log.find("/swap/sub/victim"), std::string::npos) << log;
  EXPECT_EQ(log.find("15 /swap"), std::string::npos) << log;
  EXPECT_NE(log.find("13 /links/tolink\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("11 /links/tolink"), std::string::npos) << log;
  EXPECT_NE(log.find("15 /links\n"), std::string::npos) << log;
}

TEST_F(FakeServer, RecursiveDeleteStopsAtTheFirstFailure) {
  auto r = run(files::sftp_delete(client(), "/tree", true));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "/tree/b: Permission denied: denied");
  auto log = server_log();
  EXPECT_NE(log.find("13 /tree/a\n"), std::string::npos) << log;
  EXPECT_NE(log.find("13 /tree/b\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("/tree/c"), std::string::npos) << log;
  EXPECT_EQ(log.find("15 /tree"), std::string::npos) << "the folder must not be removed\n" << log;

  // A folder that cannot be read: the text alone, no path in front.
  auto peer = start_fake_sftp_server(rt_);
  ASSERT_TRUE(peer.client);
  // /short is a file for lstat; a folder that cannot be opened is the fake's unknown path.
  auto unreadable = run([](sftp::Client& c) -> awaitable<outcome<std::vector<sftp::NameEntry>>> {
    co_return co_await c.read_dir("/elsewhere");
  }(*peer.client));
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error(), "No such file: No such file");
  peer.client->close();
}

// Reads `path` whole through a FileReader; `got` keeps what came before a failure.
awaitable<outcome<void>> read_whole(sftp::Client& c, std::string path, std::vector<std::uint8_t>& got) {
  BM_CO_TRY(auto file, co_await c.open(path, sftp::kOpenRead));
  sftp::FileReader r(file);
  std::vector<std::uint8_t> buf(262144);
  for (;;) {
    BM_CO_TRY(auto n, co_await r.read(buf));
    if (n == 0) co_return outcome<void>{};
    got.insert(got.end(), buf.begin(), buf.begin() + n);
  }
}

TEST_F(FakeServer, ShortReadsAreNotTheEndAndWritesStayWithinTheDefault) {
  EXPECT_EQ(client().read_size(), 32768u);  // no limits extension offered
  auto data = run([](sftp::Client& c) -> awaitable<outcome<std::vector<std::uint8_t>>> {
    std::vector<std::uint8_t> out;
    BM_CO_CHECK(co_await read_whole(c, "/short", out));
    co_return out;
  }(client()));
  ASSERT_TRUE(data) << data.error();
  ASSERT_EQ(data->size(), 100000u);
  for (std::size_t i = 0; i < data->size(); ++i) ASSERT_EQ((*data)[i], (i * 7) % 251) << i;
  auto reads = server_log();
  // Each READ of 32 KiB gets 1000 bytes at a time. The rest of the second one (at 32768 + 1000) is
  // asked for as soon as its first answer is seen, long before the first READ's last piece (at
  // 32000): every READ in flight keeps moving, not just the one the reader waits on.
  auto second_rest = reads.find("read 33768\n"), first_last = reads.find("read 32000\n");
  ASSERT_NE(second_rest, std::string::npos) << reads;
  ASSERT_NE(first_last, std::string::npos) << reads;
  EXPECT_LT(second_rest, first_last) << reads;
  peer_ = start_fake_sftp_server(rt_);
  ASSERT_TRUE(peer_.client) << peer_.error;

  auto wrote = run([](sftp::Client& c) -> awaitable<outcome<void>> {
    BM_CO_TRY(auto file, co_await c.open("/w", sftp::kOpenWrite | sftp::kOpenCreate));
    sftp::FileWriter w(file);
    std::vector<std::uint8_t> chunk(262144, 1);
    BM_CO_CHECK(co_await w.write(chunk));
    co_return co_await w.flush();
  }(client()));
  ASSERT_TRUE(wrote) << wrote.error();
  auto log = server_log();
  std::size_t total = 0;
  for (std::size_t pos = 0; (pos = log.find("write-bytes ", pos)) != std::string::npos; ++pos) {
    auto n = std::stoul(log.substr(pos + 12));
    EXPECT_LE(n, 32768u);
    total += n;
  }
  EXPECT_EQ(total, 262144u);
}

// A refused READ in the middle of a range answered piece by piece, while later ranges are refused
// at once: every byte before it comes out, in order, and then the failure, never an early end.
TEST_F(FakeServer, AFailedReadAfterShortAnswersComesAfterTheBytesBeforeIt) {
  std::vector<std::uint8_t> got;
  auto done = run(read_whole(client(), "/shortfail", got));
  ASSERT_FALSE(done);
  EXPECT_NE(done.error().find("read failed here"), std::string::npos) << done.error();
  ASSERT_EQ(got.size(), 50000u);
  for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], (i * 7) % 251) << i;
}

TEST_F(FakeServer, UnansweredRequestTimesOutOnceTheServerIsSilent) {
  // The coroutine starts later and keeps the path by reference: name it first.
  const std::string hang = "/hang";
  auto hung = start_on(rt_, client().stat(hang));
  // Requests sent after the unanswered one are answered while it waits; once they are, the server
  // is silent and the limit runs out.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(run(client().stat("/short")));
  EXPECT_EQ(hung.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  auto r = *hung.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Timeout");
  EXPECT_TRUE(run(client().stat("/short")));
}

// One timer watches all requests: a request sent while another already waits still gets its
// whole limit, counted from its own sending.
TEST(SftpTimeout, ARequestSentLaterWaitsItsOwnWholeLimit) {
  Runtime rt(2);
  const std::chrono::milliseconds limit(1000);
  auto peer = start_fake_sftp_server(rt, {}, limit);
  ASSERT_TRUE(peer.client) << peer.error;
  const std::string hang = "/hang";
  auto first = start_on(rt, peer.client->stat(hang));
  std::this_thread::sleep_for(limit / 2);
  auto later_sent = std::chrono::steady_clock::now();
  auto later = start_on(rt, peer.client->stat(hang));
  EXPECT_EQ((*first.get()).error(), "Timeout");
  EXPECT_EQ((*later.get()).error(), "Timeout");
  EXPECT_GE(std::chrono::steady_clock::now() - later_sent, limit);
}

// A server that answers every request of /slow... a little late, one after the other, with a limit
// far shorter than what the requests in flight together wait: each answer shows the server alive,
// so every command is served to the end, byte for byte.
TEST(SlowServer, EveryCommandIsServedToTheEndAndASilentServerTimesOut) {
  Runtime rt(4);
  auto peer = start_fake_sftp_server(rt, {"slow", "0.05"}, std::chrono::seconds(1));
  ASSERT_TRUE(peer.client) << peer.error;
  auto& c = *peer.client;

  auto listing = run_on(rt, files::sftp_list(c, "/slowdir"));
  ASSERT_TRUE(listing) << listing.error();
  std::vector<std::string> got, want;
  for (const auto& e : listing->entries()) got.push_back(e.name);
  for (int i = 0; i < 4000; ++i) want.push_back(fmt::format("s{:04}", i));
  EXPECT_EQ(got, want);

  std::vector<std::uint8_t> data;
  auto read = run_on(rt, read_whole(c, "/slowfile", data));
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(data.size(), 1024u * 1024u);
  for (std::size_t i = 0; i < data.size(); ++i) ASSERT_EQ(data[i], (i * 7) % 251) << i;

  auto wrote = run_on(rt, [](sftp::Client& c, std::span<const std::uint8_t> bytes) -> awaitable<outcome<void>> {
    BM_CO_TRY(auto file, co_await c.open("/slowup", sftp::kOpenWrite | sftp::kOpenCreate));
    sftp::FileWriter w(file);
    BM_CO_CHECK(co_await w.write(bytes));
    BM_CO_CHECK(co_await w.flush());
    co_return co_await file->close();
  }(c, data));
  ASSERT_TRUE(wrote) << wrote.error();

  auto removed = run_on(rt, files::sftp_delete(c, "/slowtree", true));
  ASSERT_TRUE(removed) << removed.error();

  // Frozen in the middle of a download: the bytes before it, then "Timeout".
  std::vector<std::uint8_t> partial;
  auto frozen = run_on(rt, read_whole(c, "/freeze", partial));
  ASSERT_FALSE(frozen);
  EXPECT_EQ(frozen.error(), "Timeout");
  EXPECT_LE(partial.size(), 50000u);
  // Silent for good: a later request gets the same answer.
  EXPECT_EQ(run_on(rt, c.stat("/slowfile")).error(), "Timeout");

  c.close();
  run_on(rt, peer.process->wait());
  auto log = peer.process->stderr_text();
  EXPECT_NE(log.find(fmt::format("sha256 {} {}\n", sha256(data), data.size())), std::string::npos) << log;
  for (int i = 0; i < 20; ++i) EXPECT_NE(log.find(fmt::format("13 /slowtree/f{:02}\n", i)), std::string::npos) << i;
  EXPECT_NE(log.find("15 /slowtree\n"), std::string::npos) << log;
}

TEST_F(FakeServer, OversizedPacketEndsTheClient) {
  auto r = run(client().stat("/huge"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Limit exceeded: a packet of 4294967295 bytes");
  auto after = run(client().stat("/short"));
  ASSERT_FALSE(after);
}

TEST(SftpOpen, SilentServerTimesOutAndClosedStreamFails) {
  Runtime rt(2);
  auto silent = start_fake_sftp_server(rt, {"silent"}, std::chrono::milliseconds(500));
  EXPECT_FALSE(silent.client);
  EXPECT_EQ(silent.error, "Timeout");

  // A child that is gone at once: the version exchange fails with an I/O text.
  auto started = platform::LocalProcess::start(rt.executor(), {"true"});
  ASSERT_TRUE(started);
  auto gone = run_on(rt, sftp::open_client(rt.executor(), *started, std::chrono::seconds(10)));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().rfind("I/O: ", 0), 0u) << gone.error();
}

}  // namespace
}  // namespace brackmoor::test
