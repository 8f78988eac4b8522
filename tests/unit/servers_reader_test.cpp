/*
 * Holds the reader of server lists, the reader of a single record and the list writer to exact
 * texts. Bad lists are checked for message and position, good ones for the values and defaults
 * they yield, and written lists byte for byte and by reading them back. The last test applies the
 * same rules to a record that is already a json value, first directly and then through the
 * servers_save command, which puts its own prefix before the message. Messages are compared whole,
 * so a changed word, column or field order fails here.
 */
#include <gtest/gtest.h>

#include <string>

#include "servers/server.hpp"
#include "test_host.hpp"

using brackmoor::json;
using brackmoor::servers::AuthKind;
using brackmoor::servers::parse_server_list;
using brackmoor::servers::Server;
using brackmoor::servers::server_from_json;
using brackmoor::servers::server_list_text;

namespace {

// The fields every record needs, on line 1; the case's own text follows on line 2 so that the
// expected columns can be counted from its start.
std::string with_base(const std::string& line2) {
  // The fixed part ends in a comma, so the argument must begin with another member and cannot be
  // empty. The auth field is left out, so a case meant to be read successfully has to supply it.
  return "[{\"name\":\"n\",\"host\":\"h\",\"user\":\"u\",\n" + line2 + "}]";
}

// The port must be written as an integer. 70000 and -1 are integers outside the range and give
// "invalid value", while 22.0 is refused as the wrong type although its value is whole.
TEST(ServersReader, RefusesWithTheReadersMessageAndPosition) {
  // A column counts the bytes taken on the line so far. A wrong scalar is reported once it has
  // been read: in "port":70000 the number fills bytes 8 to 12, which gives column 12. A wrong
  // container is reported before its opening bracket is taken, hence column 0 for {} and column 1
  // for [[]]. A repeated key is reported at the closing quote of its second appearance, before its
  // value is looked at.
  const std::pair<std::string, std::string> cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n  ", "EOF while parsing a value at line 2 column 2"},
      {"{}", "invalid type: map, expected a sequence at line 1 column 0"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[] x", "trailing characters at line 1 column 4"},
      {"[\"x\"]", "invalid type: string \"x\", expected struct Server at line 1 column 4"},
      {"[[]]", "invalid type: sequence, expected struct Server at line 1 column 1"},
      {"[{\"name\" \"n\"}]", "expected `:` at line 1 column 10"},
      {"[{\"name\":}]", "expected value at line 1 column 10"},
      {"[{\"name\":\"n\",}]", "trailing comma at line 1 column 14"},
      {"[{\"name\":\"n\" \"host\":\"h\"}]", "expected `,` or `}` at line 1 column 14"},
      {"[{\"name\":\"n\x01\"}]", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 12"},
      {"[{\"name\":\"n\xff\"}]", "invalid unicode code point at line 1 column 13"},
      // The first fault met wins, even with broken syntax further on.
      {"[{\"name\":null}, garbage", "invalid type: null, expected a string at line 1 column 13"},
      {with_base("\"auth\":\"key\",\"port\":null"), "invalid type: null, expected u16 at line 2 column 24"},
      {with_base("\"port\":70000"), "invalid value: integer `70000`, expected u16 at line 2 column 12"},
      {with_base("\"port\":-1"), "invalid value: integer `-1`, expected u16 at line 2 column 9"},
      {with_base("\"port\":1.5"), "invalid type: floating point `1.5`, expected u16 at line 2 column 10"},
      {with_base("\"port\":22.0"), "invalid type: floating point `22.0`, expected u16 at line 2 column 11"},
      {with_base("\"port\":\"22\""), "invalid type: string \"22\", expected u16 at line 2 column 11"},
      {with_base("\"auth\":\"Password\""),
       "unknown variant `Password`, expected one of `password`, `key`, `agent` at line 2 column 17"},
      {with_base("\"auth\":\"ssh\""), "unknown variant `ssh`, expected one of `password`, `key`, `agent` at line 2 column 12"},
      {with_base("\"auth\":null"), "expected value at line 2 column 8"},
      {with_base("\"id\":\"a\",\"auth\":\"key\",\"id\":\"a\""), "duplicate field `id` at line 2 column 26"},
      {with_base("\"id\":null,\"auth\":\"key\""), "invalid type: null, expected a string at line 2 column 9"},
      {with_base("\"auth\":\"key\",\"keyPath\":5"), "invalid type: integer `5`, expected a string at line 2 column 24"},
      // Missing keys are reported at the record's closing brace, the first of name, host, user, auth.
      {"[{\"host\":\"h\",\"auth\":\"key\"}]", "missing field `name` at line 1 column 26"},
      {"[{\"user\":\"u\",\"name\":\"n\"}]", "missing field `host` at line 1 column 24"},
      {"[{\"name\":\"n\",\"host\":\"h\",\"user\":\"u\"}]", "missing field `auth` at line 1 column 35"},
      // An ignored key's value must still be well formed.
      {with_base("\"auth\":\"key\",\"x\":[1,{\"a\":}]"), "expected value at line 2 column 26"},
  };
  for (const auto& [text, message] : cases) {
    auto r = parse_server_list(text);
    // The check must stop the test here, because a result that succeeded has no error to compare.
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error(), message) << text;
  }
}

TEST(ServersReader, ReadsRecordsByTheRules) {
  auto r = parse_server_list(
      " [\n"
      "  {\"name\":\"n\",\"host\":\"h\",\"user\":\"u\",\"auth\":\"key\"},\n"
      "  {\"id\":\"b\",\"name\":\"\\u00e7\",\"host\":\"h\",\"port\":65535,\"user\":\"u\",\"auth\":\"agent\",\"keyPath\":null,"
      "\"Name\":\"ignored\",\"extra\":{\"deep\":[1,-2.5e3,true,null,\"s\"]}},\n"
      "  {\"id\":\"c\",\"name\":\"n\",\"host\":\"h\",\"port\":0,\"user\":\"u\",\"auth\":\"password\",\"keyPath\":\"\"}\n"
      "] \n");
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 3u);
  // This record has neither id nor port, so it gets an empty id and port 22. The missing id is not
  // an error, unlike a missing name, host, user or auth.
  EXPECT_EQ((*r)[0], (Server{"", "n", "h", 22, "u", AuthKind::key, std::nullopt}));
  EXPECT_EQ((*r)[1], (Server{"b", "\xc3\xa7", "h", 65535, "u", AuthKind::agent, std::nullopt}));
  // Port 0 is kept and not replaced by the default, and an empty keyPath stays an empty string,
  // distinct from having none.
  EXPECT_EQ((*r)[2], (Server{"c", "n", "h", 0, "u", AuthKind::password, std::string()}));
  EXPECT_TRUE(parse_server_list("[]")->empty());
}

// Ignored values are stepped over without recursion: deep nesting is read, not a crash.
TEST(ServersReader, DeeplyNestedIgnoredValue) {
  // The brackets balance, so the value is well formed and the record must be accepted. A reader
  // with one call per level would need 200000 nested calls here.
  std::string deep = std::string(200000, '[') + std::string(200000, ']');
  auto r = parse_server_list(with_base("\"auth\":\"key\",\"x\":" + deep));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->size(), 1u);
}

TEST(ServersWriter, IndentedTextByteForByte) {
  // An empty list is written on one line, without the line break and indentation that a filled
  // list gets.
  EXPECT_EQ(server_list_text({}), "[]");
  std::vector<Server> list = {
      {"a", "web \"1\"\n", "h", 2222, "u", AuthKind::key, "~/.ssh/id_ed25519"},
      {"", "\xc3\xa7", "h", 22, "u", AuthKind::agent, std::nullopt},
  };
  // The key order is fixed and no line feed follows the last bracket. An empty id is still
  // written, but a missing keyPath is left out and not written as null. Non-ASCII text goes out as
  // raw UTF-8, while quotes and line feeds are escaped.
  const char* expected =
      "[\n"
      "  {\n"
      "    \"id\": \"a\",\n"
      "    \"name\": \"web \\\"1\\\"\\n\",\n"
      "    \"host\": \"h\",\n"
      "    \"port\": 2222,\n"
      "    \"user\": \"u\",\n"
      "    \"auth\": \"key\",\n"
      "    \"keyPath\": \"~/.ssh/id_ed25519\"\n"
      "  },\n"
      "  {\n"
      "    \"id\": \"\",\n"
      "    \"name\": \"\xc3\xa7\",\n"
      "    \"host\": \"h\",\n"
      "    \"port\": 22,\n"
      "    \"user\": \"u\",\n"
      "    \"auth\": \"agent\"\n"
      "  }\n"
      "]";
  EXPECT_EQ(server_list_text(list), expected);
  // Reading the expected text gives back the same records, so the omitted keyPath and the empty id
  // lose nothing on the way.
  EXPECT_EQ(*parse_server_list(expected), list);
  // The compact form keeps the same key order. A json type that sorts its keys would put auth
  // first and fail this comparison.
  EXPECT_EQ(brackmoor::servers::server_to_json(list[1]).dump(),
            "{\"id\":\"\",\"name\":\"\xc3\xa7\",\"host\":\"h\",\"port\":22,\"user\":\"u\",\"auth\":\"agent\"}");
}

TEST(ServersReader, ExtraKeysNullKeyPathAndAbsentPortDisappearOnWrite) {
  auto r = parse_server_list(R"([{"id":"x","color":"red","name":"n","host":"h","user":"u","auth":"key","keyPath":null}])");
  ASSERT_TRUE(r.ok()) << r.error();
  // The writer builds the record from the known fields and does not edit the input text: color is
  // dropped, the null keyPath is not written, and the port that was absent now appears as 22.
  EXPECT_EQ(server_list_text(*r),
            "[\n  {\n    \"id\": \"x\",\n    \"name\": \"n\",\n    \"host\": \"h\",\n    \"port\": 22,\n"
            "    \"user\": \"u\",\n    \"auth\": \"key\"\n  }\n]");
}

// The `server` argument follows the same rules; its message has no position, and the command names it.
TEST(ServersReader, ServerArgument) {
  // The unknown key "extra" must be ignored here too, and the absent port again becomes 22.
  json good = {{"name", "n"}, {"host", "h"}, {"user", "u"}, {"auth", "key"}, {"extra", 1}};
  auto ok = server_from_json(good);
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->port, 22);

  // In the third case the nested braces build an object with the single field name, so host is the
  // first one found missing in the order name, host, user, auth.
  const std::pair<json, std::string> cases[] = {
      {"x", "invalid type: string \"x\", expected struct Server"},
      {json::array(), "invalid type: sequence, expected struct Server"},
      {{{"name", "n"}}, "missing field `host`"},
      {json::parse(R"({"name":"n","host":"h","user":"u","auth":"key","port":null})"), "invalid type: null, expected u16"},
      {json::parse(R"({"name":"n","host":"h","user":"u","auth":"key","port":22.0})"),
       "invalid type: floating point `22.0`, expected u16"},
      {json::parse(R"({"name":"n","host":"h","user":"u","auth":"KEY"})"),
       "unknown variant `KEY`, expected one of `password`, `key`, `agent`"},
  };
  for (const auto& [value, message] : cases) {
    auto r = server_from_json(value);
    ASSERT_FALSE(r.ok()) << value.dump();
    // The texts match those of the list reader apart from the ending with line and column, since a
    // json value no longer knows where it stood in a text.
    EXPECT_EQ(r.error(), message);
  }

  brackmoor::test::TestBackend b;
  // The command keeps the reader's message unchanged behind a prefix that names the argument and
  // the command.
  auto r = b.call("servers_save", {{"server", {{"name", "n"}, {"host", "h"}, {"user", "u"}, {"auth", "Key"}}}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "invalid args `server` for command `servers_save`: "
            "unknown variant `Key`, expected one of `password`, `key`, `agent`");
  // With an empty argument object, the missing field is the server argument itself and not a field
  // inside the record.
  r = b.call("servers_save", json::object());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "invalid args `server` for command `servers_save`: missing field `server`");
}

}  // namespace
