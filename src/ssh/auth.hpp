// Opening and authenticating a connection: the one routine behind `ssh_connect` and the status
// probe, so both get the same client settings, the same 15 s limit on reaching the server, the same
// host-key rule and the same messages.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/outcome.hpp"
#include "ssh/connection.hpp"
#include "ssh/login.hpp"

namespace brackmoor::ssh {

// Resolves and connects (15 s for TCP, identification and key exchange with the host-key check
// together), then authenticates by the login's `auth`: its password, its key file with the password
// as passphrase, or the agent's identities one by one. The password may be none. The blocking steps
// run on a thread of this connect's own, so a server that stops answering holds nothing that other
// commands need; authentication has no limit of its own, but the keepalive rule (src/ssh/keepalive.hpp)
// holds from the first byte: a server silent for its fourth interval fails the connect with
// "connection to {host}:{port} lost".
boost::asio::awaitable<outcome<std::shared_ptr<Connection>>> connect_and_auth(const Login& server,
                                                                              const std::optional<std::string>& password);

// At application shutdown, before the runtime's executors go: ends every connect under way without
// completing it, and waits until their threads are done.
void abort_connects();

// "~/rest" becomes the home folder joined with rest; every other path is returned unchanged.
std::string expand_tilde(const std::string& path);

}  // namespace brackmoor::ssh
