// The SSH agent protocol, spoken by us: listing identities, and a one-identity stand-in agent that
// libssh can sign through. libssh's own agent loop stops at the first identity whose signing fails;
// offering it one identity at a time lets us skip such an identity and go on to the next.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/outcome.hpp"

namespace brackmoor::ssh {

struct AgentIdentity {
  std::vector<std::uint8_t> blob;  // public key (or certificate) wire encoding
  std::string comment;
};

// The identities of the agent at SSH_AUTH_SOCK, in the agent's order.
outcome<std::vector<AgentIdentity>> agent_identities();

// A private agent on one end of a socket pair: it lists only `identity` and passes signing requests
// on to the real agent. `libssh_fd()` is the end to hand to ssh_set_agent_socket; the destructor
// stops the agent and closes both ends.
class SingleIdentityAgent {
 public:
  explicit SingleIdentityAgent(AgentIdentity identity);
  ~SingleIdentityAgent();
  SingleIdentityAgent(const SingleIdentityAgent&) = delete;
  SingleIdentityAgent& operator=(const SingleIdentityAgent&) = delete;
  int libssh_fd() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace brackmoor::ssh
