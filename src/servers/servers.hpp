// The saved server list (servers.json in the configuration folder).
#pragma once

#include <string>

#include "host.hpp"
#include "outcome.hpp"
#include "servers/server.hpp"

namespace brackmoor::servers {

// The saved server with this id, or "unknown server {id}", or the reader's message.
outcome<Server> find_server(Host& host, const std::string& id);

}  // namespace brackmoor::servers
