// Opening and authenticating a connection: the one routine behind `ssh_connect` and the status
// probe, so both get the same client settings, the same 15 s limit on reaching the server, the same
// host-key rule and the same messages.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "base/outcome.hpp"
#include "ssh/connection.hpp"
#include "ssh/login.hpp"

namespace brackmoor::ssh {

// Resolves and connects (15 s for TCP, identification and key exchange with the host-key check
// together), then authenticates by the login's `auth`: its password, its key file with the password
// as passphrase, or the agent's identities one by one. The password may be none. The blocking steps
// run on `blocking` (the runtime's blocking pool); the 15 s limit bounds how long they hold a thread.
boost::asio::awaitable<outcome<std::shared_ptr<Connection>>> connect_and_auth(boost::asio::thread_pool& blocking,
                                                                              const Login& server,
                                                                              const std::optional<std::string>& password);

// "~/rest" becomes the home folder joined with rest; every other path is returned unchanged.
std::string expand_tilde(const std::string& path);

}  // namespace brackmoor::ssh
