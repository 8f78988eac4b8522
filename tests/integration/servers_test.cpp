// The server-list commands through the dispatcher, against the real Secret Service of the test sandbox
// (gnome-keyring in a private D-Bus session, see tests/run_isolated.sh).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "platform/credential_store.hpp"
#include "servers/servers.hpp"
#include "sftp_peer.hpp"
#include "test_host.hpp"

namespace fs = std::filesystem;
using brackmoor::json;
using brackmoor::test::TestBackend;

namespace {

// The folder name carries the process id, so two runs of the program do not share one. The
// returned "config" folder is left uncreated, which the tests that start with no server list rely
// on. A second call with the same name in one process wipes what the first one left.
fs::path fresh_dir(const std::string& name) {
  const char* sandbox = std::getenv("BM_TEST_SANDBOX");
  fs::path dir = fs::path(sandbox ? sandbox : fs::temp_directory_path().string()) /
                 ("servers-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  return dir / "config";
}

// The stream's state is not checked, so a missing file reads as an empty string, just like an
// empty one.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Makes the parent folders first, since fresh_dir returns a path that does not exist yet. The
// stream is a temporary, so the text is flushed and the file closed before the call returns.
void spit(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Runs secret-tool, a client of the Secret Service independent of ours. Accounts are test-made ids of
// letters, digits and dashes only, so they can stand in the command line as they are.
std::string secret_tool(const std::string& args) {
  std::string out;
  // The tool's messages and exit status are dropped: a failed start, a failed lookup and an absent
  // item all come back as an empty string.
  FILE* p = ::popen(("secret-tool " + args + " 2>/dev/null").c_str(), "r");
  if (!p) return out;
  char buf[256];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

// The account goes into a shell command unquoted, hence the check of its characters. The output is
// not trimmed, because the tests compare it with the password byte for byte.
std::string stored_secret(const std::string& account) {
  EXPECT_TRUE(std::regex_match(account, std::regex("[A-Za-z0-9-]+"))) << account;
  return secret_tool("lookup service brackmoor account " + account);
}

// `search --all` prints a header line in square brackets for each item it finds, followed by the
// item's attributes, so the lines that begin with '[' give the number of items.
int item_count(const std::string& account) {
  std::string out = secret_tool("search --all service brackmoor account " + account);
  int n = 0;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line[0] == '[') ++n;
  return n;
}

// An empty id leaves the key out altogether, which makes servers_save give the record an id of its
// own; a given id is kept, so a test can name the keyring account in advance.
json server(const std::string& id, const std::string& name, const char* auth = "password") {
  json s = {{"name", name}, {"host", "127.0.0.1"}, {"user", "tester"}, {"auth", auth}};
  if (!id.empty()) s["id"] = id;
  return s;
}

std::vector<std::string> names(const json& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s["name"].get<std::string>());
  return out;
}

// Goes to the server list directly instead of through the dispatcher, running the lookup coroutine
// on the backend's own runtime, so that its errors can be compared with those of the commands.
brackmoor::outcome<brackmoor::servers::Server> find_server(TestBackend& b, const std::string& id) {
  auto& backend = b.backend();
  return brackmoor::test::run_on(backend.runtime(), backend.servers().find(id));
}

// Everything in the configuration folder but servers.json and its lock file.
std::vector<std::string> strays(const fs::path& dir) {
  // The folder must exist: directory_iterator throws otherwise. The order of the names is
  // unspecified, which does not matter to callers that expect an empty result.
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    auto name = e.path().filename().string();
    if (name != "servers.json" && name != "servers.json.lock") out.push_back(name);
  }
  return out;
}

// The process number keeps the ids of the two saving processes apart: p0-0 to p0-39 and p1-0 to
// p1-39.
std::string fmt_id(int process, int i) { return "p" + std::to_string(process) + "-" + std::to_string(i); }

// A version 4 UUID in lower case: the third group starts with the version digit 4, the fourth with
// 8, 9, a or b, whose top two bits are the variant 10.
const std::regex kUuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

TEST(Servers, SaveKeepsThePasswordInTheKeyringOnly) {
  auto dir = fresh_dir("save");
  TestBackend b(dir);
  EXPECT_EQ(*b.call("servers_list"), json::array());

  json s = server("", "web");
  s["port"] = 2222;
  s["keyPath"] = "~/.ssh/id";
  // The space, the quote and the non-ASCII letter would show up any quoting or re-encoding on the
  // way to the keyring.
  auto saved = b.call("servers_save", {{"server", s}, {"password", "pa ss'wörd"}});
  ASSERT_TRUE(saved.ok()) << saved.error();
  std::string id = (*saved)["id"].get<std::string>();
  EXPECT_TRUE(std::regex_match(id, kUuid)) << id;
  // The text is compared, not the value, so the order of the keys counts too: port was added last
  // to the request but stands between host and user in the answer.
  EXPECT_EQ(saved->dump(), R"({"id":")" + id +
                               R"(","name":"web","host":"127.0.0.1","port":2222,"user":"tester","auth":"password",)"
                               R"("keyPath":"~/.ssh/id"})");

  // Read back by two clients: secret-tool shows that the item has the expected attributes and
  // plain text, get_password that our own lookup finds the same item.
  EXPECT_EQ(stored_secret(id), "pa ss'wörd");
  EXPECT_EQ(brackmoor::platform::get_password(id), "pa ss'wörd");
  std::string file = slurp(dir / "servers.json");
  EXPECT_EQ(file.find("pa ss"), std::string::npos);
  // Parsing the file and writing it out again must give the same bytes, so what a save leaves is
  // already in the form server_list_text produces.
  EXPECT_EQ(file, brackmoor::servers::server_list_text(*brackmoor::servers::parse_server_list(file)));
  EXPECT_EQ(strays(dir), std::vector<std::string>{});
  EXPECT_EQ(*b.call("servers_list"), json::array({*saved}));
}

TEST(Servers, EmptyNullOrAbsentPasswordKeepsTheStoredOne) {
  TestBackend b(fresh_dir("keep"));
  ASSERT_TRUE(b.call("servers_save", {{"server", server("keep-1", "a")}, {"password", "first"}}).ok());
  // Each save also changes the name, so the record is written anew while the secret stays. The
  // absent password is tried after the loop, as it means leaving the key out of the request.
  for (json password : {json(""), json(nullptr)}) {
    ASSERT_TRUE(b.call("servers_save", {{"server", server("keep-1", "b")}, {"password", password}}).ok());
    EXPECT_EQ(stored_secret("keep-1"), "first");
  }
  ASSERT_TRUE(b.call("servers_save", {{"server", server("keep-1", "c")}}).ok());
  EXPECT_EQ(stored_secret("keep-1"), "first");

  // A new password replaces the secret of the one item.
  ASSERT_TRUE(b.call("servers_save", {{"server", server("keep-1", "d")}, {"password", "second"}}).ok());
  EXPECT_EQ(stored_secret("keep-1"), "second");
  EXPECT_EQ(item_count("keep-1"), 1);
  EXPECT_EQ(names(*b.call("servers_list")), std::vector<std::string>{"d"});
}

// The store's attributes end at a NUL, so such an id would address another server's item.
TEST(Servers, AnIdWithANulNeverReachesAnotherServersItem) {
  TestBackend b(fresh_dir("nul"));
  ASSERT_TRUE(b.call("servers_save", {{"server", server("nul-a", "a")}, {"password", "mine"}}).ok());
  // The length is given because a plain C string would end at the NUL: five characters, the NUL
  // and the x make 7.
  std::string id("nul-a\0x", 7);
  EXPECT_EQ(b.call("servers_save", {{"server", server(id, "b")}, {"password", "other"}}).error(),
            "keychain: an account name cannot contain a NUL character");
  // No record has this id, and deleting an unknown id is a success. What counts is the next check:
  // the item of nul-a must survive, although its name is what remains of this id before the NUL.
  EXPECT_TRUE(b.call("servers_delete", {{"id", id}}).ok());
  EXPECT_EQ(stored_secret("nul-a"), "mine");
}

TEST(Servers, EditKeepsThePositionAndNewRecordsAppend) {
  TestBackend b(fresh_dir("edit"));
  std::vector<std::string> ids;
  for (const char* n : {"a", "b", "c"}) ids.push_back((*b.call("servers_save", {{"server", server("", n)}}))["id"]);
  // Changes the name and the auth of the middle record; a save that removed and appended would
  // give a, c, b2 instead.
  ASSERT_TRUE(b.call("servers_save", {{"server", server(ids[1], "b2", "agent")}}).ok());
  ASSERT_TRUE(b.call("servers_save", {{"server", server("", "d")}}).ok());
  auto list = *b.call("servers_list");
  EXPECT_EQ(names(list), (std::vector<std::string>{"a", "b2", "c", "d"}));
  EXPECT_EQ(list[1]["id"], ids[1]);
  EXPECT_EQ(list[1]["auth"], "agent");
  EXPECT_NE(list[3]["id"], "");
}

TEST(Servers, DeleteRemovesRecordsAndItem) {
  auto dir = fresh_dir("delete");
  TestBackend b(dir);

  // No file yet: deleting anything writes an empty list.
  ASSERT_TRUE(b.call("servers_delete", {{"id", "nothing"}}).ok());
  EXPECT_EQ(slurp(dir / "servers.json"), "[]");

  ASSERT_TRUE(b.call("servers_save", {{"server", server("del-1", "x")}, {"password", "pw"}}).ok());
  ASSERT_TRUE(b.call("servers_save", {{"server", server("", "y")}}).ok());
  ASSERT_EQ(stored_secret("del-1"), "pw");
  auto r = b.call("servers_delete", {{"id", "del-1"}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, nullptr);
  EXPECT_EQ(names(*b.call("servers_list")), std::vector<std::string>{"y"});
  EXPECT_EQ(item_count("del-1"), 0);
  EXPECT_EQ(brackmoor::platform::get_password("del-1"), std::nullopt);
  // Deleting a server that has no item is no error.
  EXPECT_TRUE(b.call("servers_delete", {{"id", "del-1"}}).ok());

  // Every record with the id goes; an id that matches none rewrites the file in the indented form.
  spit(dir / "servers.json",
       R"([{"id":"twin","name":"1","host":"h","user":"u","auth":"key"},{"name":"2","host":"h","user":"u","auth":"key"},)"
       R"({"id":"twin","name":"3","host":"h","user":"u","auth":"key","junk":1}])");
  // Two records share this id and the first in file order is the one found: "1", not "3".
  auto found = find_server(b, "twin");
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found->name, "1");
  ASSERT_TRUE(b.call("servers_delete", {{"id", "unknown"}}).ok());
  EXPECT_EQ(slurp(dir / "servers.json"), brackmoor::servers::server_list_text(
                                             *brackmoor::servers::parse_server_list(slurp(dir / "servers.json"))));
  // The unknown key is lost in the rewrite, since parsing keeps just the fields a server record
  // has.
  EXPECT_EQ(slurp(dir / "servers.json").find("junk"), std::string::npos);
  ASSERT_TRUE(b.call("servers_delete", {{"id", "twin"}}).ok());
  // The record without an id survives both deletes.
  EXPECT_EQ(names(*b.call("servers_list")), std::vector<std::string>{"2"});
  EXPECT_EQ(find_server(b, "twin").error(), "unknown server twin");
}

TEST(Servers, ACorruptFileChangesNothing) {
  auto dir = fresh_dir("corrupt");
  TestBackend b(dir);
  // Column 28 in the expected message is the last letter of null: on the second line, after two
  // spaces, the word takes columns 25 to 28.
  const std::string bad = "[\n  {\"name\": \"a\", \"port\": null}\n]";
  spit(dir / "servers.json", bad);
  const std::string expected = (dir / "servers.json").string() + ": invalid type: null, expected u16 at line 2 column 28";

  EXPECT_EQ(b.call("servers_list").error(), expected);
  EXPECT_EQ(find_server(b, "x").error(), expected);
  EXPECT_EQ(b.call("servers_delete", {{"id", "x"}}).error(), expected);
  // The password step comes before the file: it stays stored although the save fails.
  EXPECT_EQ(b.call("servers_save", {{"server", server("corrupt-1", "a")}, {"password", "kept"}}).error(), expected);
  EXPECT_EQ(stored_secret("corrupt-1"), "kept");
  // Neither the failed save nor the failed delete may replace a file that could not be parsed, or
  // the user's list would be lost.
  EXPECT_EQ(slurp(dir / "servers.json"), bad);

  // An empty file is an error, unlike an absent one, which lists as no servers.
  spit(dir / "servers.json", "");
  EXPECT_EQ(b.call("servers_list").error(),
            (dir / "servers.json").string() + ": EOF while parsing a value at line 1 column 0");
}

TEST(Servers, ConcurrentSavesLoseNothing) {
  auto dir = fresh_dir("concurrent");
  TestBackend b(dir);
  std::vector<std::future<brackmoor::outcome<json>>> calls;
  // The calls are all started before a result is collected, so they can overlap. Each save reads
  // the list, changes it and writes it back; without mutual exclusion one would overwrite
  // another's record.
  for (int i = 0; i < 20; ++i) calls.push_back(b.start("servers_save", {{"server", server("", std::to_string(i))}}));
  std::set<std::string> ids;
  for (auto& c : calls) {
    auto r = c.get();
    ASSERT_TRUE(r.ok()) << r.error();
    ids.insert((*r)["id"].get<std::string>());
  }
  auto list = brackmoor::servers::parse_server_list(slurp(dir / "servers.json"));
  ASSERT_TRUE(list.ok()) << list.error();
  // The count together with the equal sets shows that the 20 ids are distinct and that each
  // answered id reached the file.
  ASSERT_EQ(list->size(), 20u);
  std::set<std::string> in_file;
  for (const auto& s : *list) in_file.insert(s.id);
  EXPECT_EQ(in_file, ids);
}

// As root no permission bit refuses us: the folder is one that sysfs will not let anyone make, and
// the temporary file's write is cut short by a file-size limit.
TEST(Servers, WriteFailuresGiveTheSystemsMessage) {
  {
    TestBackend b(fs::path("/sys/brackmoor-test-" + std::to_string(::getpid())) / "config");
    EXPECT_EQ(b.call("servers_save", {{"server", server("", "a")}}).error(), "Operation not permitted");
    EXPECT_EQ(b.call("servers_delete", {{"id", "a"}}).error(), "Operation not permitted");
  }
  auto dir = fresh_dir("unwritable");
  TestBackend b(dir);
  ASSERT_TRUE(b.call("servers_save", {{"server", server("w-1", "before")}}).ok());
  std::string before = slurp(dir / "servers.json");

  ::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  // Lowering just the soft limit lets the test raise it again afterwards. With SIGXFSZ ignored, a
  // write past the limit fails with EFBIG instead of killing the process.
  rlimit small = old;
  small.rlim_cur = 1;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto saved = b.call("servers_save", {{"server", server("w-1", "after")}});
  auto deleted = b.call("servers_delete", {{"id", "w-1"}});
  ::setrlimit(RLIMIT_FSIZE, &old);
  // The results are checked after the limit is restored: it holds for the whole process, and a
  // failing ASSERT returns at once, which would leave it in force for later tests.
  ASSERT_FALSE(saved.ok());
  ASSERT_FALSE(deleted.ok());
  EXPECT_EQ(saved.error(), "File too large");
  EXPECT_EQ(deleted.error(), "File too large");
  EXPECT_EQ(slurp(dir / "servers.json"), before);
  // A failed write takes its temporary file with it.
  EXPECT_EQ(strays(dir), std::vector<std::string>{});
}

// What is not a regular file of a sane size is refused at once, by readers and writers alike, and
// nothing is written.
TEST(Servers, OnlyARegularFileOfBoundedSizeIsRead) {
  auto dir = fresh_dir("hostile");
  auto file = dir / "servers.json";
  const std::string prefix = file.string() + ": ";
  // Each `make` puts one kind of obstacle at the path of servers.json; the lambdas refer to
  // `file`, so they must run while it is in scope.
  const struct {
    const char* what;
    std::function<void()> make;
    std::string message;
  } cases[] = {
      {"fifo", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "not a regular file"},
      {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file); }, "not a regular file"},
      {"folder", [&] { fs::create_directory(file); }, "not a regular file"},
      {"too large", [&] {
         spit(file, "[");
         // Growing the file by resizing puts it one byte over the limit without writing 16 MiB of
         // data.
         fs::resize_file(file, brackmoor::servers::kMaxServersFileBytes + 1);
       }, "larger than 16 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the previous case's obstacle. remove_all deletes a symbolic link itself and does not
    // follow it, so /dev/zero is not touched.
    fs::remove_all(dir);
    fs::create_directories(dir);
    c.make();
    TestBackend b(dir);
    // Started rather than called, so that the wait has a bound: opening a fifo without a writer
    // can block, and /dev/zero has no end. A reader that hangs then fails the test here.
    auto listed = b.start("servers_list");
    ASSERT_EQ(listed.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    EXPECT_EQ(listed.get().error(), prefix + c.message);
    EXPECT_EQ(find_server(b, "x").error(), prefix + c.message);
    EXPECT_EQ(b.call("servers_save", {{"server", server("", "a")}}).error(), prefix + c.message);
    EXPECT_EQ(b.call("servers_delete", {{"id", "x"}}).error(), prefix + c.message);
    EXPECT_EQ(strays(dir), std::vector<std::string>{});
  }
  // A regular file behind a link is read as usual.
  fs::remove_all(dir);
  spit(dir / "real.json", R"([{"id":"l","name":"n","host":"h","user":"u","auth":"key"}])");
  // The relative target is resolved from the folder of the link, where real.json lies.
  fs::create_symlink("real.json", file);
  TestBackend b(dir);
  EXPECT_EQ(names(*b.call("servers_list")), std::vector<std::string>{"n"});
}

constexpr int kSavesPerProcess = 40;

// One of the two processes of the test below: a fresh run of this program (a child forked from a
// test that runs threads could hang before its first allocation, and a sanitizer refuses it).
TEST(Servers, DISABLED_SavingProcess) {
  // Both variables come from the parent test. The folder is used as given, since fresh_dir would
  // build another path from this process's own id.
  const char* which = std::getenv("BM_SAVING_PROCESS");
  const char* dir = std::getenv("BM_SAVING_DIR");
  if (!which || !dir) GTEST_SKIP() << "started by Servers.TwoProcessesSavingAtOnceLoseNothing";
  TestBackend b(dir);
  std::vector<std::future<brackmoor::outcome<json>>> calls;
  for (int i = 0; i < kSavesPerProcess; ++i)
    calls.push_back(b.start("servers_save", {{"server", server(fmt_id(std::atoi(which), i), "n")}}));
  // Every future is collected even after a failure. A recorded failure makes this program exit
  // with a non-zero status, which is how the parent learns of it.
  for (auto& c : calls)
    if (auto r = c.get(); !r.ok()) ADD_FAILURE() << r.error();
}

// Two app processes saving at the same moment: every save succeeds and every record is kept.
TEST(Servers, TwoProcessesSavingAtOnceLoseNothing) {
  auto dir = fresh_dir("two-processes");
  pid_t children[2];
  for (int p = 0; p < 2; ++p) {
    // Both children are started before either is waited for, so that their saves can overlap; here
    // the exclusion must work between processes, not just between threads.
    children[p] = brackmoor::test::start_child(
        {"/proc/self/exe", "--gtest_filter=Servers.DISABLED_SavingProcess", "--gtest_also_run_disabled_tests",
         "--gtest_brief=1"},
        {.env = {{"BM_SAVING_PROCESS", std::to_string(p)}, {"BM_SAVING_DIR", dir.string()}}, .out = 1, .err = 2});
    ASSERT_GE(children[p], 0) << std::strerror(errno);
  }
  for (pid_t child : children) EXPECT_EQ(brackmoor::test::wait_child(child), 0) << "a saving process failed";
  auto list = brackmoor::servers::parse_server_list(slurp(dir / "servers.json"));
  ASSERT_TRUE(list.ok()) << list.error();
  std::set<std::string> ids;
  for (const auto& s : *list) ids.insert(s.id);
  // 2 times 40 saves make 80. The number of distinct ids shows that no record was lost, the length
  // of the list that none was written twice.
  EXPECT_EQ(ids.size(), 2u * kSavesPerProcess);
  EXPECT_EQ(list->size(), 2u * kSavesPerProcess);
  EXPECT_EQ(strays(dir), std::vector<std::string>{});
}

}  // namespace
