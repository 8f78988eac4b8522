// The saved server list: servers.json in the configuration folder, read anew by every operation and
// replaced whole (temporary file, fsync, rename) by every change. Owns `servers_list`, `servers_save`
// and `servers_delete`; `find_server` is the lookup of ssh_connect and server_status.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "host.hpp"
#include "outcome.hpp"
#include "servers/server.hpp"

namespace brackmoor::servers {

// The configuration folder joined with "servers.json"; fails with the folder lookup's message.
outcome<std::filesystem::path> servers_path(Host& host);

// The list in file order; a missing file is an empty list. Fails with "PATH: message", where the
// message is the system's or the JSON reader's (ending in the line and column of the fault).
outcome<std::vector<Server>> read_servers(const std::filesystem::path& path);

// Creates the folder, writes servers.json.tmp, syncs it and renames it over `path`. Fails with the
// system's message of the step that failed; the old file is then left as it was.
outcome<void> write_servers(const std::filesystem::path& path, const std::vector<Server>& servers);

// The first server whose id equals `id`, or "unknown server {id}". Takes no lock.
outcome<Server> find_server(Host& host, const std::string& id);

// Held by every read-modify-write of servers.json, from before the read until the write is done.
// A blocking lock: the section is short file work and never waits on anything else.
extern std::mutex servers_lock;

}  // namespace brackmoor::servers
