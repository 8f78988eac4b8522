// Stand-in until the server list module lands: reads servers.json just enough to find one record.
#include <fstream>
#include <sstream>

#include "servers/servers.hpp"

namespace brackmoor::servers {

outcome<Server> find_server(Host& host, const std::string& id) {
  BM_TRY(auto dir, host.config_dir());
  std::ifstream in(dir / "servers.json");
  std::stringstream text;
  text << in.rdbuf();
  // A file that cannot be opened counts as an empty list and ends in "unknown server". Parsing is
  // told not to throw: malformed or empty text gives a discarded value, which is not an array and
  // fails below.
  auto list = json::parse(in ? text.str() : "[]", nullptr, false);
  if (!list.is_array()) return fail("cannot read servers.json");
  for (const auto& r : list) {
    // Entries that are not objects are passed over, and the first matching id wins.
    if (!r.is_object() || r.value("id", "") != id) continue;
    Server s;
    s.id = id;
    s.name = r.value("name", "");
    s.host = r.value("host", "");
    s.port = r.value("port", std::uint16_t{22});
    s.user = r.value("user", "");
    std::string auth = r.value("auth", "password");
    // Any unrecognised word means password.
    s.auth = auth == "key" ? AuthKind::key : auth == "agent" ? AuthKind::agent : AuthKind::password;
    if (r.contains("keyPath") && r["keyPath"].is_string()) s.key_path = r["keyPath"].get<std::string>();
    return s;
  }
  return fail("unknown server " + id);
}

}  // namespace brackmoor::servers
