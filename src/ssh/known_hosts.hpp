// Host-key checking against the user's ~/.ssh/known_hosts: a recorded key is accepted, a changed or revoked key
// refused with a message naming the file line, an unknown host trusted on first use and appended.
// Called by the connection setup right after key exchange, before any authentication.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/outcome.hpp"

namespace brackmoor::ssh {

// A server host key: its type name (e.g. "ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa") and its
// SSH public-key wire encoding.
struct HostKey {
  std::string type;
  std::vector<std::uint8_t> blob;
};

outcome<void> check_server_key(const std::string& host, std::uint16_t port, const HostKey& key);

// One line of the file as OpenSSH reads it: leading blanks skipped, fields separated by runs of
// blanks and tabs, an optional `@cert-authority` or `@revoked` marker first. The views point into
// the line.
struct KnownHostsLine {
  enum class Marker { none, cert_authority, revoked };
  Marker marker = Marker::none;
  std::string_view hosts;  // host entries, separated by commas
  std::string_view type;   // the key type's name
  std::string_view key;    // Base64 of the key's wire encoding
};

// Nothing for a comment, an empty line, an unknown or repeated marker, or fewer than three fields.
std::optional<KnownHostsLine> parse_known_hosts_line(std::string_view line);

// What the file's text says about a presented key, without touching the file: the key is recorded
// for the host, or the host is unknown; a changed or revoked key, or a file that cannot be used,
// is a failure with its message.
enum class KeyStatus { trusted, unknown };
outcome<KeyStatus> judge_host_key(std::string_view text, const std::string& host, std::uint16_t port,
                                  const HostKey& key);

// The key types already recorded for the host, in file order without repeats, so the connection can
// ask the server for one of them first. Unreadable files and damaged lines give what could be read.
std::vector<std::string> recorded_key_types(const std::string& host, std::uint16_t port);

}  // namespace brackmoor::ssh
