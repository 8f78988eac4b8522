/*
 * Sends commands to a test backend by name and checks which names it knows, how local_is_dir
 * answers and how bad arguments are refused. Most dispatcher tests use TestBackend::call, which
 * hands back the outcome; one calls dispatch itself to see when the answer comes. The argument
 * readers are also tested directly on Args, without a backend. Many checks compare the whole error
 * text, so a changed wording in the program has to be changed here too.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <tuple>

#include "test_host.hpp"

using brackmoor::json;
using brackmoor::test::TestBackend;

namespace {

// The near misses differ by case, a trailing space or an added letter, so neither trimming nor
// prefix matching may creep in. The name is repeated in the error exactly as it was given.
TEST(Dispatcher, RecognisesOnlyExactNames) {
  TestBackend b;
  for (const char* name : {"Servers_list", "servers_list ", "", "fs_listx", "run"}) {
    auto r = b.call(name);
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error(), std::string("not a command: ") + name);
  }
}

// The payload is empty, so many of these commands may fail on a missing argument. That is
// accepted: only an error saying the name is unknown fails the test.
TEST(Dispatcher, AllTwentyFourNamesAreCommands) {
  TestBackend b;
  for (const char* name :
       {"ssh_connect", "ssh_disconnect", "ssh_exec", "shell_open", "shell_write", "shell_resize", "shell_close",
        "servers_list", "servers_save", "servers_delete", "server_status", "fs_list", "fs_home", "fs_mkdir",
        "fs_rename", "fs_delete", "fs_copy", "fs_upload", "fs_upload_tree", "fs_download", "fs_download_tree",
        "fs_open", "fs_edit", "local_is_dir"}) {
    auto r = b.call(name, json::object());
    if (!r.ok()) {
      EXPECT_EQ(r.error().find("not a command"), std::string::npos) << name;
    }
  }
}

TEST(Dispatcher, LocalIsDirAnswersInline) {
  TestBackend b;
  auto dir = std::filesystem::temp_directory_path() / ("bm-lid-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "sub");
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // command looks at it.
  std::ofstream(dir / "file") << "x";
  std::filesystem::create_directory_symlink(dir / "sub", dir / "link");
  std::filesystem::create_symlink(dir / "missing", dir / "broken");

  bool answered = false;
  json result;
  // The callback writes to locals by reference, which works because the answer comes before
  // dispatch returns. A late answer would leave answered false at the check below.
  brackmoor::Call call{"local_is_dir",
                       {{"paths", {(dir / "sub").string(), (dir / "file").string(), (dir / "nope").string(),
                                   (dir / "link").string(), (dir / "broken").string()}}},
                       {},
                       [&](brackmoor::outcome<json> r) {
                         answered = true;
                         result = *r;
                       }};
  ASSERT_TRUE(b.backend().dispatch(std::move(call)));
  EXPECT_TRUE(answered);  // before dispatch returned
  // One answer for each path, in the order given. Links are followed: the one to a folder is true,
  // the broken one false like a missing path, and neither is an error.
  EXPECT_EQ(result, json({true, false, false, true, false}));
  EXPECT_EQ(*b.call("local_is_dir", {{"paths", json::array()}}), json::array());
  std::filesystem::remove_all(dir);
}

struct ArgCase {
  const char* key;
  json payload;
  const char* error;  // what follows "invalid args `KEY` for command `cmd`: "
};

// Each reader against the values it must refuse, with the JSON reader's description.
TEST(Args, RefusalsNameTheKeyAndCommand) {
  // The readers return outcomes of different types. Dropping the value and keeping the failure
  // gives them one signature, so they fit in a single table.
  auto as_void = [](auto r) -> brackmoor::outcome<void> {
    if (!r) return std::move(r).take_failure();
    return {};
  };
  const std::pair<const char*, std::function<brackmoor::outcome<void>(const brackmoor::Args&, const char*)>> readers[] = {
      {"text", [&](const brackmoor::Args& a, const char* k) { return as_void(a.text(k)); }},
      {"u32", [&](const brackmoor::Args& a, const char* k) { return as_void(a.u32(k)); }},
      {"boolean", [&](const brackmoor::Args& a, const char* k) { return as_void(a.boolean(k)); }},
      {"texts", [&](const brackmoor::Args& a, const char* k) { return as_void(a.texts(k)); }},
      {"bytes", [&](const brackmoor::Args& a, const char* k) { return as_void(a.bytes(k)); }},
  };
  // A wrong JSON type is reported as "invalid type", a right type outside the range as "invalid
  // value": 4294967296 is one more than a u32 holds. For a list the message describes the first
  // bad element and not the list.
  const std::tuple<const char*, json, const char*> cases[] = {
      {"text", json::object(), "missing field `k`"},
      {"text", {{"k", 5}}, "invalid type: integer `5`, expected a string"},
      {"text", {{"k", nullptr}}, "invalid type: null, expected a string"},
      {"u32", {{"k", 80.5}}, "invalid type: floating point `80.5`, expected u32"},
      {"u32", {{"k", -1}}, "invalid value: integer `-1`, expected u32"},
      {"u32", {{"k", 4294967296ull}}, "invalid value: integer `4294967296`, expected u32"},
      {"u32", {{"k", "80"}}, "invalid type: string \"80\", expected u32"},
      {"boolean", {{"k", "yes"}}, "invalid type: string \"yes\", expected a boolean"},
      {"texts", {{"k", {"a", 1}}}, "invalid type: integer `1`, expected a string"},
      {"texts", {{"k", "a"}}, "invalid type: string \"a\", expected a sequence"},
      {"bytes", {{"k", {1, 256}}}, "invalid value: integer `256`, expected u8"},
      {"bytes", {{"k", {1, -1}}}, "invalid value: integer `-1`, expected u8"},
      {"text", json::array({1}), "missing field `k`"},  // a payload that is not an object has no keys
  };
  for (const auto& [reader, payload, description] : cases) {
    brackmoor::Args args("cmd", payload);
    for (const auto& [name, read] : readers) {
      // Compared as strings, since == on two const char pointers would compare addresses.
      if (std::string(name) != reader) continue;
      auto r = read(args, "k");
      ASSERT_FALSE(r.ok()) << reader << " " << payload.dump();
      EXPECT_EQ(r.error(), std::string("invalid args `k` for command `cmd`: ") + description);
    }
  }
  // The accepted ends of each range, next to the refused values just beyond them: 0 and 4294967295
  // for u32, 0 and 255 for a byte.
  brackmoor::Args ok("cmd", {{"n", 4294967295ull}, {"z", 0}, {"b", {0, 255}}});
  EXPECT_EQ(*ok.u32("n"), 4294967295u);
  EXPECT_EQ(*ok.u32("z"), 0u);
  EXPECT_EQ(*ok.bytes("b"), (std::vector<std::uint8_t>{0, 255}));
}

// The same text as from Args directly, now through the whole dispatch, with the real command name
// in it.
TEST(Dispatcher, LocalIsDirArgumentError) {
  TestBackend b;
  auto r = b.call("local_is_dir", {{"paths", {"a", 1}}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "invalid args `paths` for command `local_is_dir`: invalid type: integer `1`, expected a string");
}

// There are two layers: the outcome says whether the argument was acceptable, the optional inside
// whether there was a text. Null and absent both give an empty optional, "" gives a text of length
// zero, and a number fails the outer layer.
TEST(Args, OptionalTextTellsNullAbsentAndEmptyApart) {
  brackmoor::Args a("servers_save", {{"n", nullptr}, {"e", ""}, {"s", "pw"}, {"bad", 1}});
  EXPECT_FALSE(a.optional_text("n")->has_value());
  EXPECT_FALSE(a.optional_text("absent")->has_value());
  EXPECT_EQ(a.optional_text("e")->value(), "");
  EXPECT_EQ(a.optional_text("s")->value(), "pw");
  EXPECT_FALSE(a.optional_text("bad").ok());
  // The message ends with the quoted key, "missing field `absent`", with nothing after the closing
  // backtick.
  EXPECT_EQ(*a.u32("absent").error().rbegin(), '`');
}

}  // namespace
