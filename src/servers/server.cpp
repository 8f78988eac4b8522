/*
 * Turns JSON text into Server values and back. Both parse functions run a ServerReader inside
 * read_json, one for a whole array and one for a single object, and both build records with
 * record(), which peeks at a character before consuming it. The code relies on the reader's error
 * calls not returning, so nothing after one handles the failed case. auth_kind_text supplies the
 * spelling for reading and writing alike.
 */
#include "servers/server.hpp"

#include <vector>

#include <fmt/format.h>

#include "servers/json_reader.hpp"

namespace brackmoor::servers {

std::string_view auth_kind_text(AuthKind kind) {
  switch (kind) {
    case AuthKind::password: return "password";
    case AuthKind::key: return "key";
    case AuthKind::agent: return "agent";
  }
  // Reached only for a value outside the enumerators, which is then written as a password login.
  return "password";
}

namespace {

// The records of servers.json and of the `server` argument, read with the strict reader, so the
// first fault met is the one reported, whether it is one of syntax or of a value of the wrong kind.
class ServerReader {
 public:
  explicit ServerReader(StrictJsonReader& r) : r_(r) {}

  std::vector<Server> list() {
    int c = r_.skip_ws();
    if (c < 0) r_.peek_error("EOF while parsing a value");
    if (c != '[') r_.invalid_type_here("a sequence");
    r_.consume();
    std::vector<Server> out;
    // `first` decides whether a comma is due: `[{...} {...}]` fails for want of one and `[{...},]`
    // as a trailing comma, while `[]` leaves at once with an empty list.
    for (bool first = true;; first = false) {
      c = r_.skip_ws();
      if (c < 0) r_.peek_error("EOF while parsing a list");
      if (c == ']') break;
      if (!first) {
        if (c != ',') r_.peek_error("expected `,` or `]`");
        r_.consume();
        c = r_.skip_ws();
        if (c == ']') r_.peek_error("trailing comma");
        if (c < 0) r_.peek_error("EOF while parsing a value");
      }
      out.push_back(record());
    }
    r_.consume();
    r_.end();
    return out;
  }

  Server single() {
    Server s = record();
    r_.end();
    return s;
  }

 private:
  Server record() {
    int c = r_.skip_ws();
    if (c < 0) r_.peek_error("EOF while parsing a value");
    // A record is an object; unlike some readers we take no positional array form.
    if (c == '[') r_.error(invalid_type("sequence", "struct Server"));
    if (c != '{') r_.invalid_type_here("struct Server");
    r_.consume();

    Server s;
    // Presence is tracked apart from the values, so `"host": ""` counts as given.
    bool seen[7] = {};
    // These values index both `seen` and `kKeys`, so the order here and in `kKeys` must match.
    enum { id, name, host, port, user, auth, key_path };
    static constexpr const char* kKeys[7] = {"id", "name", "host", "port", "user", "auth", "keyPath"};

    for (bool first = true;; first = false) {
      c = r_.skip_ws();
      if (c == '}') break;
      if (c < 0) r_.peek_error("EOF while parsing an object");
      if (!first) {
        if (c != ',') r_.peek_error("expected `,` or `}`");
        r_.consume();
        c = r_.skip_ws();
      }
      if (c == '}') r_.peek_error("trailing comma");
      if (c < 0) r_.peek_error("EOF while parsing a value");
      if (c != '"') r_.peek_error("key must be a string");
      r_.consume();
      std::string key = r_.string_body(true);

      int field = -1;
      for (int k = 0; k < 7; ++k)
        if (key == kKeys[k]) field = k;
      // Checked before the colon, so a repeated known key fails without its second value being
      // read; unknown keys may repeat.
      if (field >= 0 && seen[field]) {
        r_.close_object();
        r_.error(fmt::format("duplicate field `{}`", kKeys[field]));
      }
      r_.colon();
      if (field < 0) {
        // The value must still be consumed for the loop to find the next comma or brace.
        r_.skip_value();
        continue;
      }
      seen[field] = true;
      switch (field) {
        case id: s.id = r_.string_value(); break;
        case name: s.name = r_.string_value(); break;
        case host: s.host = r_.string_value(); break;
        case port: s.port = r_.u16_value(); break;
        case user: s.user = r_.string_value(); break;
        case auth: s.auth = auth_value(); break;
        case key_path: s.key_path = r_.optional_string_value(); break;
      }
    }
    r_.close_object();
    // Waits for the closing brace because keys come in any order. An absent id, port or keyPath
    // keeps its default (empty, 22, none); `{}` fails on `name`, the first listed.
    for (int k : {name, host, user, auth})
      if (!seen[k]) r_.error(fmt::format("missing field `{}`", kKeys[k]));
    return s;
  }

  AuthKind auth_value() {
    if (r_.skip_ws() != '"') r_.peek_error("expected value");
    r_.consume();
    std::string text = r_.string_body(true);
    // A new kind must be added here, in the message below and in auth_kind_text, or its written
    // form cannot be read back.
    for (AuthKind k : {AuthKind::password, AuthKind::key, AuthKind::agent})
      if (text == auth_kind_text(k)) return k;
    r_.error(fmt::format("unknown variant `{}`, expected one of `password`, `key`, `agent`", text));
  }

  StrictJsonReader& r_;
};

}  // namespace

outcome<std::vector<Server>> parse_server_list(std::string_view text) {
  return read_json(text, true, [](StrictJsonReader& r) { return ServerReader(r).list(); });
}

outcome<Server> server_from_json(const json& value) {
  // The shell has already parsed the payload; reading its compact text again applies exactly the same
  // rules as for the file (a float stays a float, a large integer stays an integer).
  std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
  return read_json(text, false, [](StrictJsonReader& r) { return ServerReader(r).single(); });
}

json server_to_json(const Server& s) {
  json o = json::object();
  o["id"] = s.id;
  o["name"] = s.name;
  o["host"] = s.host;
  o["port"] = s.port;
  o["user"] = s.user;
  o["auth"] = std::string(auth_kind_text(s.auth));
  if (s.key_path) o["keyPath"] = *s.key_path;
  return o;
}

std::string server_list_text(const std::vector<Server>& servers) {
  json list = json::array();
  for (const auto& s : servers) list.push_back(server_to_json(s));
  // With `replace`, invalid UTF-8 in a field becomes U+FFFD; the default handler would throw.
  return list.dump(2, ' ', false, json::error_handler_t::replace);
}

}  // namespace brackmoor::servers
