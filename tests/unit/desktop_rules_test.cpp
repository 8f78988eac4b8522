// The desktop shell's rules that need no display: the permission set and the opener scope as the
// configuration compiles them in, the per-page FIFO, path joining and the private temporary folder.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/app_config.hpp"
#include "desktop/outbox.hpp"
#include "desktop/path_join.hpp"
#include "desktop/permissions.hpp"
#include "platform/temp_dir.hpp"

namespace brackmoor::desktop {
namespace {

const PermissionSet& compiled_in() {
  static AppContext context = build_app_context();
  return context.config.permissions;
}

TEST(PermissionSet, GrantsFollowTheWindowLabel) {
  struct Case {
    const char* label;
    const char* operation;
    bool allowed;
  };
  const Case cases[] = {
      {"main", "webview.create", true},
      {"main", "updater.check", true},
      {"w-1712345678901-0", "webview.create", true},
      {"w-1712345678901-0", "process.restart", true},
      {"w-1712345678901-0", "window.inner_position", true},
      {"w-1712345678901-0", "drag.start", true},
      {"w-", "window.set_focus", true},
      {"main", "process.exit", false},
      {"w-1-0", "process.exit", false},
      {"other", "webview.create", false},
      {"other", "process.restart", false},
      {"other", "app.version", false},
      {"Main", "app.version", false},
      {"xw-1-0", "app.version", false},
      {"", "app.version", false},
      {"main", "window.no_such_operation", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(check_shell_operation(compiled_in(), c.label, true, c.operation).ok(), c.allowed)
        << c.label << " " << c.operation;
}

TEST(PermissionSet, OnlyTheAppsOwnPagesMayCallAnything) {
  EXPECT_TRUE(check_command("fs_list", true).ok());
  auto command = check_command("fs_list", false);
  ASSERT_FALSE(command.ok());
  EXPECT_EQ(command.error(), "fs_list is not allowed from this page");
  EXPECT_FALSE(check_shell_operation(compiled_in(), "main", false, "app.version").ok());
  EXPECT_EQ(check_shell_operation(compiled_in(), "other", true, "app.version").error(),
            "app.version is not allowed in window other");

  for (const char* uri : {"brackmoor://localhost/index.html", "brackmoor://localhost/index.html?server=a&path=%2F",
                          "brackmoor://localhost"})
    EXPECT_TRUE(is_app_page(uri)) << uri;
  for (const char* uri : {"https://localhost/index.html", "brackmoor://localhost.evil/index.html",
                          "brackmoor://localhost:8080/", "brackmoor://other/index.html", "about:blank", ""})
    EXPECT_FALSE(is_app_page(uri)) << uri;
}

TEST(PermissionSet, OpenerScope) {
  for (const char* allowed : {"https://example.com/x?y", "http://example.com", "mailto:a@example.com", "tel:+4930123"})
    EXPECT_TRUE(check_opener_address(compiled_in(), allowed).ok()) << allowed;
  for (const char* refused : {"ftp://example.com/", "file:///etc/passwd", "javascript:alert(1)", "HTTPS://example.com",
                              " https://example.com", "https:/x", ""})
    EXPECT_FALSE(check_opener_address(compiled_in(), refused).ok()) << refused;
  EXPECT_EQ(check_opener_address(compiled_in(), "ftp://x/").error(), "opening ftp://x/ is not allowed");
}

TEST(PermissionSet, GlobMatch) {
  EXPECT_TRUE(glob_match("w-*", "w-"));
  EXPECT_TRUE(glob_match("*", ""));
  EXPECT_TRUE(glob_match("a*b*c", "a-b-b-c"));
  EXPECT_FALSE(glob_match("a*b*c", "a-b-b-cd"));
  EXPECT_FALSE(glob_match("main", "main2"));
}

TEST(Outbox, ChannelMessagesArriveBeforeTheirAnswerUnderLoad) {
  // Many calls at once, each streaming from its own thread and answering last, while the consumer
  // drains in batches: for every call, its messages come in order and its answer after all of them.
  constexpr int kCalls = 16, kMessages = 2000;
  std::atomic<int> wakes{0};
  Outbox outbox([&] { ++wakes; });
  std::vector<std::thread> senders;
  for (int c = 0; c < kCalls; ++c)
    senders.emplace_back([&, c] {
      PageChannel channel(std::shared_ptr<Outbox>(&outbox, [](Outbox*) {}), c);
      for (int i = 0; i < kMessages; ++i) {
        if (i % 2)
          ASSERT_TRUE(channel.send_json(json{{"done", i}}));
        else
          ASSERT_TRUE(channel.send_bytes(std::vector<std::uint8_t>{std::uint8_t(i), std::uint8_t(i >> 8)}));
      }
      ASSERT_TRUE(outbox.push(answer_item(c, json(c))));
    });
  std::vector<int> seen(kCalls, 0);
  std::vector<bool> answered(kCalls, false);
  int answers = 0;
  while (answers < kCalls) {
    for (const auto& text : outbox.take()) {
      json item = json::parse(text);
      int id = item["id"].get<int>();
      if (item["k"] == "answer") {
        EXPECT_EQ(seen[id], kMessages) << "call " << id << " answered early";
        answered[id] = true;
        ++answers;
        continue;
      }
      EXPECT_FALSE(answered[id]);
      int i = seen[id]++;
      if (i % 2)
        EXPECT_EQ(item["json"]["done"], i);
      else
        EXPECT_EQ(item["b64"], base64_encode(std::vector<std::uint8_t>{std::uint8_t(i), std::uint8_t(i >> 8)}));
    }
  }
  for (auto& t : senders) t.join();
  EXPECT_GT(wakes.load(), 0);
}

TEST(Outbox, SendsFailOnceThePageIsGone) {
  auto outbox = std::make_shared<Outbox>([] {});
  auto channel = page_channel_resolver(outbox)(json{{"__channel__", 7}});
  ASSERT_TRUE(channel);
  EXPECT_TRUE(channel->send_bytes({}));
  outbox->close();
  EXPECT_FALSE(channel->send_json(json{{"done", 1}}));
  EXPECT_FALSE(channel->send_bytes(std::vector<std::uint8_t>{1}));
  EXPECT_TRUE(outbox->take().empty());

  for (const json& not_a_channel : {json(7), json{{"channel", 7}}, json{{"__channel__", -1}},
                                    json{{"__channel__", "7"}}, json{{"__channel__", 7}, {"x", 1}}})
    EXPECT_FALSE(page_channel_resolver(outbox)(not_a_channel)) << not_a_channel.dump();
}

TEST(Outbox, ItemsSurviveInvalidUtf8AndEmptyMessages) {
  std::string bad = "caf\xc3";  // cut in the middle of a character
  EXPECT_NO_THROW({
    json a = json::parse(answer_item(1, fail(bad)));
    EXPECT_EQ(a["ok"], false);
    EXPECT_EQ(a["error"], "caf\xef\xbf\xbd");
  });
  EXPECT_EQ(json::parse(channel_bytes_item(3, {}))["b64"], "");
  EXPECT_EQ(json::parse(answer_item(2, json(nullptr)))["value"], nullptr);
  struct B64 {
    std::string in, out;
  };
  for (const auto& [in, out] : {B64{"", ""}, B64{"f", "Zg=="}, B64{"fo", "Zm8="}, B64{"foo", "Zm9v"},
                                B64{"foob", "Zm9vYg=="}, B64{"\xff\xfe\x00", "//4A"}}) {
    std::vector<std::uint8_t> bytes(in.begin(), in.end());
    if (in == "\xff\xfe\x00") bytes = {0xff, 0xfe, 0x00};
    EXPECT_EQ(base64_encode(bytes), out) << out;
  }
}

TEST(PathJoin, KeepsDotDotAndNeverReplacesThePrefix) {
  struct Case {
    std::vector<std::string> parts;
    std::string joined;
  };
  const Case cases[] = {
      {{"/run/user/0/brackmoor", "notes.txt"}, "/run/user/0/brackmoor/notes.txt"},
      {{"/tmp/x/", "a"}, "/tmp/x/a"},
      {{"/tmp/x", "../y"}, "/tmp/x/../y"},
      {{"/tmp/x", "/etc/passwd"}, "/tmp/x/etc/passwd"},
      {{"/", "a", "b"}, "/a/b"},
      {{"/tmp", "", "a"}, "/tmp/a"},
      {{"rel", "a"}, "rel/a"},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(join_paths(c.parts), c.joined);
}

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() / ("bm-temp-" + std::to_string(getpid()));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "run");
    chmod((root_ / "run").c_str(), 0700);
    for (const char* var : {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME"})
      if (const char* v = std::getenv(var)) saved_.emplace_back(var, v);
    setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("XDG_RUNTIME_DIR");
    unsetenv("XDG_CACHE_HOME");
    for (const auto& [k, v] : saved_) setenv(k.c_str(), v.c_str(), 1);
    std::filesystem::remove_all(root_);
  }
  static mode_t mode_of(const std::filesystem::path& p) {
    struct stat st {};
    lstat(p.c_str(), &st);
    return st.st_mode & 07777;
  }
  std::filesystem::path root_;
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(TempDirTest, PrivateFolderOfTheUser) {
  auto dir = platform::private_temp_dir();
  ASSERT_TRUE(dir.ok()) << dir.error();
  EXPECT_EQ(*dir, root_ / "run" / "brackmoor");
  EXPECT_EQ(mode_of(*dir), 0700u);

  // A folder of ours left with loose permissions is tightened.
  chmod(dir->c_str(), 0777);
  ASSERT_TRUE(platform::private_temp_dir().ok());
  EXPECT_EQ(mode_of(*dir), 0700u);

  // A runtime folder that others can read is not used: the cache folder is.
  chmod((root_ / "run").c_str(), 0755);
  auto fallback = platform::private_temp_dir();
  ASSERT_TRUE(fallback.ok()) << fallback.error();
  EXPECT_EQ(*fallback, root_ / "cache" / "com.tovik.brackmoor" / "tmp");
  EXPECT_EQ(mode_of(*fallback), 0700u);
}

TEST_F(TempDirTest, RefusesLinksFilesAndOtherOwners) {
  std::filesystem::path dir = root_ / "run" / "brackmoor";
  std::filesystem::create_directories(root_ / "elsewhere");
  std::filesystem::create_directory_symlink(root_ / "elsewhere", dir);
  auto linked = platform::private_temp_dir();
  ASSERT_FALSE(linked.ok());
  EXPECT_NE(linked.error().find("not a private folder"), std::string::npos) << linked.error();

  std::filesystem::remove(dir);
  { FILE* f = fopen(dir.c_str(), "w"); fclose(f); }
  EXPECT_FALSE(platform::private_temp_dir().ok());

  std::filesystem::remove(dir);
  std::filesystem::create_directory(dir);
  if (geteuid() == 0) {  // only root can hand a folder to someone else
    ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
    auto foreign = platform::private_temp_dir();
    ASSERT_FALSE(foreign.ok());
    EXPECT_NE(foreign.error().find("owned by another user"), std::string::npos);
  }
}

}  // namespace
}  // namespace brackmoor::desktop
