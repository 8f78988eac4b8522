// Host-key checking against the user's ~/.ssh/known_hosts: a recorded key is accepted, a changed key
// refused with a message naming the file line, an unknown host trusted on first use and appended.
// Called by the connection setup right after key exchange, before any authentication.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "outcome.hpp"

namespace brackmoor::ssh {

// A server host key: its type name (e.g. "ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa") and its
// SSH public-key wire encoding.
struct HostKey {
  std::string type;
  std::vector<std::uint8_t> blob;
};

outcome<void> check_server_key(const std::string& host, std::uint16_t port, const HostKey& key);

// The key types already recorded for the host, in file order without repeats, so the connection can
// ask the server for one of them first. Unreadable files and damaged lines give what could be read.
std::vector<std::string> recorded_key_types(const std::string& host, std::uint16_t port);

}  // namespace brackmoor::ssh
