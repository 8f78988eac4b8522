// The desktop shell's rules that need no display: the permission set and the opener scope as the
// configuration compiles them in, the per-page FIFO, path joining, where file panels start and the
// private temporary folder.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "base/raw_json.hpp"
#include "desktop/app_config.hpp"
#include "desktop/dialog_start.hpp"
#include "desktop/outbox.hpp"
#include "desktop/path_join.hpp"
#include "desktop/permissions.hpp"
#include "platform/temp_dir.hpp"

namespace brackmoor::desktop {
namespace {

namespace test_only {
// Overrides only the two sends, so wait_writable comes from the Channel base. The cancellation
// test below relies on that to reach the default.
struct PlainChannel : Channel {
  bool send_json(const json&) override { return true; }
  bool send_bytes(std::span<const std::uint8_t>) override { return true; }
};
}  // namespace test_only

// The context is built on the first call and then kept for the whole run, so the returned
// reference stays valid in each test. The tests therefore read the permissions as
// build_app_context yields them, not a hand-written set.
const PermissionSet& compiled_in() {
  static AppContext context = build_app_context();
  return context.config.permissions;
}

// The page flag is held at true, so only the label and the operation decide. An operation that
// exists but was not granted (process.exit) and one that does not exist are both refused, even in
// main.
TEST(PermissionSet, GrantsFollowTheWindowLabel) {
  struct Case {
    const char* label;
    const char* operation;
    bool allowed;
  };
  // Labels match as a whole and by case: "w-" passes with nothing after the dash, while "xw-1-0"
  // fails because the prefix must stand at the start, and "Main" is not "main".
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

// Two conditions have to hold together for a shell operation: the page is one of the app's own,
// and the window label has the grant. A command such as fs_list is checked for the page alone,
// since check_command takes no label.
TEST(PermissionSet, OnlyTheAppsOwnPagesMayCallAnything) {
  EXPECT_TRUE(check_command("fs_list", true).ok());
  auto command = check_command("fs_list", false);
  ASSERT_FALSE(command.ok());
  EXPECT_EQ(command.error(), "fs_list is not allowed from this page");
  EXPECT_FALSE(check_shell_operation(compiled_in(), "main", false, "app.version").ok());
  EXPECT_EQ(check_shell_operation(compiled_in(), "other", true, "app.version").error(),
            "app.version is not allowed in window other");

  // The query and the path play no part in the decision; even an address with no path at all
  // counts.
  for (const char* uri : {"brackmoor://localhost/index.html", "brackmoor://localhost/index.html?server=a&path=%2F",
                          "brackmoor://localhost"})
    EXPECT_TRUE(is_app_page(uri)) << uri;
  // Scheme and host must match in full: a longer host that merely starts with localhost, an added
  // port and another scheme on the right host are each refused. A plain prefix comparison would
  // let the second and third through.
  for (const char* uri : {"https://localhost/index.html", "brackmoor://localhost.evil/index.html",
                          "brackmoor://localhost:8080/", "brackmoor://other/index.html", "about:blank", ""})
    EXPECT_FALSE(is_app_page(uri)) << uri;
}

// The scheme is compared by case and from the very first character, so "HTTPS:" and a leading
// space are refused though a browser might accept them. "https:/x" fails for want of the second
// slash.
TEST(PermissionSet, OpenerScope) {
  for (const char* allowed : {"https://example.com/x?y", "http://example.com", "mailto:a@example.com", "tel:+4930123"})
    EXPECT_TRUE(check_opener_address(compiled_in(), allowed).ok()) << allowed;
  for (const char* refused : {"ftp://example.com/", "file:///etc/passwd", "javascript:alert(1)", "HTTPS://example.com",
                              " https://example.com", "https:/x", ""})
    EXPECT_FALSE(check_opener_address(compiled_in(), refused).ok()) << refused;
  EXPECT_EQ(check_opener_address(compiled_in(), "ftp://x/").error(), "opening ftp://x/ is not allowed");
}

// A star may stand for nothing, and the pattern must cover the whole text. In "a-b-b-c" the stars
// can take "-" and "-b-", leaving "c" for the end; with a trailing "d" no split works, so the
// answer is false.
TEST(PermissionSet, GlobMatch) {
  EXPECT_TRUE(glob_match("w-*", "w-"));
  EXPECT_TRUE(glob_match("*", ""));
  EXPECT_TRUE(glob_match("a*b*c", "a-b-b-c"));
  EXPECT_FALSE(glob_match("a*b*c", "a-b-b-cd"));
  EXPECT_FALSE(glob_match("main", "main2"));
}

std::string decode_base64(const std::string& text) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t v = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    // Bits already used are never cleared. They move up and out of the unsigned value, and the
    // 0xff mask below hides those still in it.
    v = (v << 6) | static_cast<std::uint32_t>(kAlphabet.find(c));
    if ((bits += 6) >= 8) out += static_cast<char>((v >> (bits -= 8)) & 0xff);
  }
  return out;
}

// What the page does with one delivery: its items in order, byte messages decoded.
struct PageItem {
  json item;
  std::string bytes;
};
// The order of the result is the order of the delivery, which the order checks below depend on.
// Text that is not valid JSON throws from json::parse and so fails the calling test.
std::vector<PageItem> unpack(const Delivery& d) {
  std::vector<PageItem> out;
  for (const auto& text : d.items) {
    json item = json::parse(text);
    // The "b64" key marks a byte message. Both a JSON item and an empty byte message end up with
    // empty bytes, so a test that must tell them apart has to look at the item. The decoding comes
    // before the move, which empties item.
    std::string bytes = item.contains("b64") ? decode_base64(item["b64"].get<std::string>()) : "";
    out.push_back({std::move(item), std::move(bytes)});
  }
  return out;
}

TEST(Outbox, ChannelMessagesArriveBeforeTheirAnswerUnderLoad) {
  // Many calls at once, each streaming from its own thread and answering last, while the consumer
  // drains in batches: for every call, its messages come in order and its answer after all of them.
  constexpr int kCalls = 16, kMessages = 2000;
  // Atomic because the wake callback runs inside a push, and here the pushes come from many sender
  // threads.
  std::atomic<int> wakes{0};
  Outbox outbox([&] { ++wakes; });
  std::vector<std::thread> senders;
  for (int c = 0; c < kCalls; ++c)
    senders.emplace_back([&, c] {
      // PageChannel wants a shared_ptr, but this outbox lives on the test's stack, so the deleter
      // does nothing. That holds only because the senders are joined before the outbox goes out of
      // scope.
      PageChannel channel(std::shared_ptr<Outbox>(&outbox, [](Outbox*) {}), c);
      for (int i = 0; i < kMessages; ++i) {
        // Odd numbers go as JSON and even ones as two bytes, low byte first, as 2000 messages do
        // not fit in one: 1000 is sent as 0xe8, 0x03. Mixing the kinds shows that both share one
        // queue and cannot overtake each other.
        if (i % 2)
          ASSERT_TRUE(channel.send_json(json{{"done", i}}));
        else
          ASSERT_TRUE(channel.send_bytes(std::vector<std::uint8_t>{std::uint8_t(i), std::uint8_t(i >> 8)}));
      }
      // Pushed from the same thread after its last message, so the order within a call is fixed by
      // the sender, while different calls may interleave freely.
      ASSERT_TRUE(outbox.push(answer_item(c, json(c))));
    });
  std::vector<int> seen(kCalls, 0);
  std::vector<bool> answered(kCalls, false);
  int answers = 0;
  // An empty batch is normal here and just goes round again. Reporting each batch as delivered
  // right after taking it keeps the limit on deliveries in flight from stopping this loop.
  while (answers < kCalls) {
    Delivery batch = outbox.take();
    outbox.delivered();
    for (const auto& [item, bytes] : unpack(batch)) {
      int id = item["id"].get<int>();
      if (item["k"] == "answer") {
        EXPECT_EQ(seen[id], kMessages) << "call " << id << " answered early";
        answered[id] = true;
        ++answers;
        continue;
      }
      EXPECT_FALSE(answered[id]);
      // The count so far is also the number the next message must carry, so a lost, repeated or
      // swapped message fails at once. Its parity says which kind to expect.
      int i = seen[id]++;
      if (i % 2)
        EXPECT_EQ(item["json"]["done"], i);
      else
        EXPECT_EQ(bytes, (std::string{char(i), char(i >> 8)}));
    }
  }
  for (auto& t : senders) t.join();
  // How many wakes there are depends on how the pushes fall into batches, so only their presence
  // can be checked.
  EXPECT_GT(wakes.load(), 0);
}

// Walks the outbox through its states on one thread: a first wake, a full set of unreported
// deliveries, then the release of one. The wake counts are exact because the callback runs before
// push or delivered returns.
TEST(Outbox, DeliveriesInFlightAreBoundedAndTheRestGoesInTheNext) {
  int wakes = 0;
  Outbox outbox([&] { ++wakes; });
  ASSERT_TRUE(outbox.push_bytes(1, std::vector<std::uint8_t>{'a', 'b'}));
  ASSERT_TRUE(outbox.push_bytes(1, {}));  // an empty message is a message too
  EXPECT_EQ(wakes, 1) << "one wake per batch";
  Delivery first = outbox.take();
  // The exact text pins the wire form: "ab" is "YWI=", and the empty message keeps its place with
  // an empty "b64".
  EXPECT_EQ(delivery_items(first), R"([{"k":"channel","id":1,"b64":"YWI="},{"k":"channel","id":1,"b64":""}])");

  // The page has its fill of deliveries: what arrives now waits, with no wake.
  for (int i = 1; i < kDeliveriesInFlight; ++i) {
    // The loop starts at 1 because first is already in flight. Nothing is reported as delivered in
    // between, so after it kDeliveriesInFlight deliveries are outstanding.
    ASSERT_TRUE(outbox.push(event_item("e", json(i))));
    EXPECT_EQ(unpack(outbox.take()).size(), 1u);
  }
  int wakes_full = wakes;
  ASSERT_TRUE(outbox.push(answer_item(6, json(1))));
  ASSERT_TRUE(outbox.push_bytes(2, std::vector<std::uint8_t>{'c'}));
  EXPECT_EQ(wakes, wakes_full);
  // The limit is kept in take as well as in the wake: a caller that comes unasked gets nothing,
  // and the two items stay queued.
  EXPECT_TRUE(outbox.take().empty());
  // One report frees one place, which is enough for both waiting items since they leave together
  // in a single delivery, still in the order they were pushed.
  outbox.delivered();
  EXPECT_EQ(wakes, wakes_full + 1) << "what waited is woken for";
  auto next = unpack(outbox.take());
  ASSERT_EQ(next.size(), 2u);
  EXPECT_EQ(next[0].item["k"], "answer");
  EXPECT_EQ(next[1].bytes, "c");
  outbox.delivered();
  EXPECT_EQ(wakes, wakes_full + 1) << "nothing queued, nothing to wake for";
}

// A producer that asks for credit before every send, as a shell's output pump does.
TEST(PageChannelCredit, ProducerStopsBeyondTheLimitAndResumesOnAck) {
  boost::asio::io_context io;
  // Keeps io.run() from returning while the producer is suspended in wait_writable, or before it
  // is spawned at all.
  auto work = boost::asio::make_work_guard(io);
  std::thread runner([&] { io.run(); });
  auto outbox = std::make_shared<Outbox>([] {});
  // The page names a channel by an object with this one key; the number is the id that ack must
  // repeat.
  auto channel = page_channel_resolver(outbox)(json{{"__channel__", 4}});
  ASSERT_TRUE(channel);

  constexpr std::size_t kLimit = 1000, kChunk = 300;
  std::atomic<std::size_t> sent{0};
  std::atomic<int> result{-1};
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        std::vector<std::uint8_t> chunk(kChunk, 'x');
        for (;;) {
          // The check comes before the send and looks at what is already unacknowledged, so the
          // total may pass the limit by up to one chunk. False means the channel has closed, and
          // is the only way out of the loop.
          if (!co_await channel->wait_writable(kLimit)) break;
          channel->send_bytes(chunk);
          sent += kChunk;
        }
        result = 0;
      },
      boost::asio::detached);

  // Polls for up to two minutes (24000 times 5 ms) so that a slow machine does not fail, then
  // waits 50 ms more. Without that second wait a producer that runs on past the expected total
  // could go unnoticed.
  auto settles_at = [&](std::size_t expected) {
    for (int i = 0; i < 24000 && sent != expected; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return sent.load();
  };
  // 0, 300, 600 and 900 unacknowledged are within the limit; 1200 is not.
  EXPECT_EQ(settles_at(1200), 1200u);
  // 1200 less 600 leaves 600. Sends at 600 and at 900 bring it back to 1200, where the producer
  // stops, with 1800 sent in total.
  outbox->ack(4, 600);   // 600 left: two more sends
  EXPECT_EQ(settles_at(1800), 1800u);
  outbox->ack(99, 5000);  // another channel's acknowledgement changes nothing
  EXPECT_EQ(settles_at(1800), 1800u);
  // The outstanding count drops to 0 and no lower, so exactly four more chunks follow: 1800 + 1200
  // = 3000. If the surplus were kept as credit, the producer would not stop there.
  outbox->ack(4, 1u << 30);  // more than was sent counts as everything, not as credit in advance
  EXPECT_EQ(settles_at(3000), 3000u);

  outbox->close();  // the page is gone: the waiting producer ends
  for (int i = 0; i < 24000 && result != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(result, 0);
  std::size_t bytes = 0;
  for (const auto& [item, b] : unpack(outbox->take())) bytes += b.size();
  EXPECT_EQ(bytes, 0u) << "a closed outbox hands out nothing";
  // The order matters: run() can return only once the guard is gone, so joining first would hang.
  // The join must also come before the locals that the coroutine holds by reference are destroyed.
  work.reset();
  runner.join();
}

TEST(PageChannelCredit, AWaitCanBeCancelledAndOtherChannelsAreAlwaysWritable) {
  boost::asio::io_context io;
  auto outbox = std::make_shared<Outbox>([] {});
  auto channel = page_channel_resolver(outbox)(json{{"__channel__", 1}});
  std::vector<std::uint8_t> bytes(10, 'x');
  channel->send_bytes(bytes);
  // 99 is no index the race can give, so a coroutine that never finished shows up as a failure.
  std::size_t winner = 99;
  bool plain = false;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        using namespace boost::asio::experimental::awaitable_operators;
        boost::asio::steady_timer timer(io, std::chrono::milliseconds(20));
        // Ten bytes are unacknowledged against a limit of 5 and no ack comes, so the wait can only
        // lose to the timer, which is index 1. The operator cancels the loser and waits for it to
        // end before it returns, so a wait that ignored cancellation would hang the test.
        auto r = co_await (channel->wait_writable(5) || timer.async_wait(boost::asio::use_awaitable));
        winner = r.index();
        // The default of a channel without acknowledgements.
        test_only::PlainChannel other;
        plain = co_await other.wait_writable(0);
      },
      boost::asio::detached);
  io.run();
  EXPECT_EQ(winner, 1u);
  EXPECT_TRUE(plain);
  outbox->ack(1, 10);  // the cancelled waiter is gone: nothing to resume
  // run() returned because it had no work left, which leaves the context stopped. Without restart
  // the second run() would return at once and a handler posted by ack would never be seen.
  io.restart();
  io.run();
}

// Closing affects both directions: later sends return false, and the message queued before the
// close is dropped instead of being handed out.
TEST(Outbox, SendsFailOnceThePageIsGone) {
  auto outbox = std::make_shared<Outbox>([] {});
  auto channel = page_channel_resolver(outbox)(json{{"__channel__", 7}});
  ASSERT_TRUE(channel);
  EXPECT_TRUE(channel->send_bytes({}));
  outbox->close();
  EXPECT_FALSE(channel->send_json(json{{"done", 1}}));
  EXPECT_FALSE(channel->send_bytes(std::vector<std::uint8_t>{1}));
  EXPECT_TRUE(outbox->take().empty());

  // The resolver gives an empty pointer for anything but the exact form: a bare number, another
  // key, a negative or textual id, or an additional key beside the right one.
  for (const json& not_a_channel : {json(7), json{{"channel", 7}}, json{{"__channel__", -1}},
                                    json{{"__channel__", "7"}}, json{{"__channel__", 7}, {"x", 1}}})
    EXPECT_FALSE(page_channel_resolver(outbox)(not_a_channel)) << not_a_channel.dump();
}

TEST(Outbox, ItemsSurviveInvalidUtf8AndEmptyMessages) {
  // The cut character has to come back as U+FFFD (ef bf bd) in the error text; a strict JSON
  // writer would throw on it, and the page would get no answer.
  std::string bad = "caf\xc3";  // cut in the middle of a character
  EXPECT_NO_THROW({
    json a = json::parse(answer_item(1, fail(bad)));
    EXPECT_EQ(a["ok"], false);
    EXPECT_EQ(a["error"], "caf\xef\xbf\xbd");
  });
  EXPECT_EQ(json::parse(answer_item(2, json(nullptr)))["value"], nullptr);
  struct B64 {
    std::string in, out;
  };
  for (const auto& [in, out] : {B64{"", ""}, B64{"f", "Zg=="}, B64{"fo", "Zm8="}, B64{"foo", "Zm9v"},
                                B64{"foob", "Zm9vYg=="}, B64{"\xff\xfe\x00", "//4A"}}) {
    std::vector<std::uint8_t> bytes(in.begin(), in.end());
    // A string made from this literal ends at the zero byte, and so does the comparison, so the
    // third byte is put back here. Three bytes then give "//4A" with no padding.
    if (in == "\xff\xfe\x00") bytes = {0xff, 0xfe, 0x00};
    EXPECT_EQ(base64_encode(bytes), out) << out;
  }
}

// Every item is ASCII, a listing's spliced text too, and means the same values: the page keeps
// a delivery's text in one byte per character and parses it faster so.
TEST(Outbox, ItemsAreAsciiWithTheSameValues) {
  // Covers two, three and four byte characters as well as a tab, quote and backslash, whose
  // existing JSON escapes must not be escaped a second time.
  const std::string names[] = {"gün ışığı.txt", "İstanbul", "ağaç", "emoji \xf0\x9f\x98\x80", "tab\there", "a\"b\\c"};
  std::string listing = "{\"path\":\"/tmp/ç\",\"entries\":[";
  json expected_entries = json::array();
  for (std::size_t i = 0; i < std::size(names); ++i) {
    if (i) listing += ',';
    listing += json{{"name", names[i]}}.dump();
    expected_entries.push_back(json{{"name", names[i]}});
  }
  listing += "]}";
  // The listing goes in as finished JSON text, so its non-ASCII characters have to be escaped
  // while it is spliced and not by the JSON writer.
  std::string item = answer_item(4, raw_json(std::vector<std::uint8_t>(listing.begin(), listing.end())));
  // The cast is needed because char may be signed: a byte such as 0xc3 would then be negative and
  // pass as less than 0x80.
  for (char c : item) ASSERT_LT(static_cast<unsigned char>(c), 0x80) << item;
  // U+1F600 less 0x10000 is 0xf600; its upper ten bits, 0x3d, give d83d and its lower ten, 0x200,
  // give de00.
  EXPECT_NE(item.find("\\ud83d\\ude00"), std::string::npos) << "a character beyond U+FFFF is a surrogate pair";
  json parsed = json::parse(item);
  EXPECT_EQ(parsed["value"]["path"], "/tmp/ç");
  EXPECT_EQ(parsed["value"]["entries"], expected_entries);

  // Invalid bytes inside a spliced text stand for U+FFFD, one each.
  std::string broken = "[\"caf\xc3\",\"\xff\xfe\"]";
  // The byte after c3 is the closing quote. It must survive as a quote and not be swallowed as the
  // rest of a character, or the spliced text would no longer parse.
  std::string text = answer_item(5, raw_json(std::vector<std::uint8_t>(broken.begin(), broken.end())));
  EXPECT_EQ(json::parse(text)["value"], (json{"caf\xef\xbf\xbd", "\xef\xbf\xbd\xef\xbf\xbd"}));

  std::string event = event_item("ş", json{{"name", "ılık"}});
  for (char c : event) ASSERT_LT(static_cast<unsigned char>(c), 0x80) << event;
  EXPECT_EQ(json::parse(event)["payload"]["name"], "ılık");
  std::string message = channel_json_item(3, json{{"path", "Üzüm"}});
  for (char c : message) ASSERT_LT(static_cast<unsigned char>(c), 0x80) << message;
  EXPECT_EQ(json::parse(message)["json"]["path"], "Üzüm");
}

// Parts are joined as text, with one slash between them. An absolute part is put under the prefix,
// where std::filesystem's operator/ would drop the prefix. ".." stays as written, empty parts add
// no slash, and no parts give an empty string.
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

// Points both XDG variables at a fresh tree for each test and restores them afterwards. The
// environment belongs to the whole process, so these tests must not run beside threads that read
// it.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() / ("bm-temp-" + std::to_string(getpid()));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "run");
    // The mode is set explicitly because create_directories leaves it to the umask, and a runtime
    // folder open to others is passed over.
    chmod((root_ / "run").c_str(), 0700);
    // The values are copied into strings before setenv replaces them, since a pointer from getenv
    // may not outlive the change.
    for (const char* var : {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME"})
      if (const char* v = std::getenv(var)) saved_.emplace_back(var, v);
    setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
  }
  void TearDown() override {
    // Both are unset first, so a variable that did not exist before the test does not exist after
    // it; saved_ holds only those that did.
    unsetenv("XDG_RUNTIME_DIR");
    unsetenv("XDG_CACHE_HOME");
    for (const auto& [k, v] : saved_) setenv(k.c_str(), v.c_str(), 1);
    std::filesystem::remove_all(root_);
  }
  // lstat looks at a link itself and not at its target. The mask removes the file type, so the
  // result compares directly with 0700; a path that does not exist gives 0.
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
  // Nothing has created the cache folder yet, so this also shows that the missing parents are made
  // on the way.
  auto fallback = platform::private_temp_dir();
  ASSERT_TRUE(fallback.ok()) << fallback.error();
  EXPECT_EQ(*fallback, root_ / "cache" / "com.tovik.brackmoor" / "tmp");
  EXPECT_EQ(mode_of(*fallback), 0700u);
}

TEST_F(TempDirTest, RefusesLinksFilesAndOtherOwners) {
  std::filesystem::path dir = root_ / "run" / "brackmoor";
  std::filesystem::create_directories(root_ / "elsewhere");
  // The target is a real folder of the same user, so the link itself is the only ground for
  // refusal.
  std::filesystem::create_directory_symlink(root_ / "elsewhere", dir);
  auto linked = platform::private_temp_dir();
  ASSERT_FALSE(linked.ok());
  EXPECT_NE(linked.error().find("not a private folder"), std::string::npos) << linked.error();

  // Removes the link and not its target, which frees the name for a plain file in its place.
  std::filesystem::remove(dir);
  { FILE* f = fopen(dir.c_str(), "w"); fclose(f); }
  EXPECT_FALSE(platform::private_temp_dir().ok());

  std::filesystem::remove(dir);
  std::filesystem::create_directory(dir);
  if (geteuid() == 0) {  // only root can hand a folder to someone else
    // Root can still write to this folder, so only a look at the owner can refuse it. Run by
    // another user, the test ends without this part.
    ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
    auto foreign = platform::private_temp_dir();
    ASSERT_FALSE(foreign.ok());
    EXPECT_NE(foreign.error().find("owned by another user"), std::string::npos);
  }
}

TEST(DialogStart, BareNamesStartInDownloadsAndKeysInSsh) {
  namespace fs = std::filesystem;
  // mkdtemp writes the chosen name into this array, so it has to be writable, and home may be read
  // from it only after the call.
  char pattern[] = "/tmp/bm-dialog-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path home = pattern;
  const fs::path downloads = home / "İndirilenler";
  fs::create_directories(downloads);
  using Name = std::optional<std::string>;
  struct Case {
    bool save;
    Name given;
    fs::path downloads;
    std::optional<fs::path> folder;
    Name name;
  };
  // A save panel splits a full path into folder and name; a bare name goes to downloads if that
  // folder exists and to home if it is unset or missing. An open panel with nothing given names no
  // folder, and "~/.ssh" falls back to home because that folder has not been made yet.
  const Case cases[] = {
      {true, "report.csv", downloads, downloads, "report.csv"},
      {true, "report.csv", "", home, "report.csv"},
      {true, "report.csv", home / "missing", home, "report.csv"},
      {true, std::nullopt, downloads, downloads, std::nullopt},
      {true, "/srv/out/a b.txt", downloads, fs::path("/srv/out"), "a b.txt"},
      {false, std::nullopt, downloads, std::nullopt, std::nullopt},
      {false, "~/.ssh", downloads, home, std::nullopt},
      {false, "/etc", downloads, fs::path("/etc"), std::nullopt},
  };
  for (const auto& c : cases) {
    auto start = dialog_start(c.save, c.given, home, c.downloads);
    EXPECT_EQ(start.folder, c.folder) << c.given.value_or("(none)");
    EXPECT_EQ(start.name, c.name) << c.given.value_or("(none)");
  }
  // Once ~/.ssh exists, the key panel starts in it.
  fs::create_directories(home / ".ssh");
  EXPECT_EQ(dialog_start(false, "~/.ssh", home, downloads).folder, home / ".ssh");
  fs::remove_all(home);
}

}  // namespace
}  // namespace brackmoor::desktop
