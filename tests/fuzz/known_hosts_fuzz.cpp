// Arbitrary known_hosts text through the line reader and the host-key judgement: no crash, no
// undefined behaviour, fields that are what OpenSSH would cut, and every refusal one of the
// checker's own messages.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ssh/known_hosts.hpp"

namespace {

using brackmoor::ssh::HostKey;
using brackmoor::ssh::KnownHostsLine;

void check(bool ok) {
  if (!ok) std::abort();
}

bool has_blank(std::string_view s) { return s.find_first_of(" \t") != std::string_view::npos; }

bool inside(std::string_view part, std::string_view whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

// The ed25519 key of the seed corpus, so seeded lines can also be trusted or revoked.
HostKey presented_key() {
  HostKey key{"ssh-ed25519", {0, 0, 0, 11}};
  const std::string_view type = "ssh-ed25519";
  key.blob.insert(key.blob.end(), type.begin(), type.end());
  key.blob.insert(key.blob.end(), {0, 0, 0, 32});
  key.blob.insert(key.blob.end(), {0x9f, 0xe4, 0x36, 0x1b, 0x53, 0x63, 0x73, 0x58, 0x19, 0xce, 0x94,
                                   0x86, 0x27, 0xd0, 0xf6, 0x89, 0xfd, 0x42, 0xaa, 0x62, 0x26, 0x50,
                                   0x91, 0x9a, 0xec, 0x50, 0xa9, 0xe7, 0x9e, 0xe5, 0xd7, 0xcf});
  return key;
}

void check_line(std::string_view line) {
  const auto parsed = brackmoor::ssh::parse_known_hosts_line(line);
  if (!parsed) return;
  for (std::string_view field : {parsed->hosts, parsed->type, parsed->key}) {
    check(!field.empty() && !has_blank(field) && inside(field, line));
  }
  check(parsed->hosts.data() < parsed->type.data() && parsed->type.data() < parsed->key.data());
  // A marker comes first or not at all; only an unmarked line can be a comment.
  const bool marked = parsed->marker != KnownHostsLine::Marker::none;
  const auto first = line.find_first_not_of(" \t");
  check(marked == (line[first] == '@'));
  check(parsed->hosts.front() != '@' && (marked || parsed->hosts.front() != '#'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (std::size_t start = 0; start <= text.size();) {
    const auto nl = text.find('\n', start);
    check_line(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }

  static const HostKey key = presented_key();
  for (std::uint16_t port : {std::uint16_t{22}, std::uint16_t{2222}}) {
    const auto status = brackmoor::ssh::judge_host_key(text, "example.com", port, key);
    if (status) continue;
    const std::string& message = status.error();
    check(message.starts_with("known_hosts error: ") || message.starts_with("HOST KEY CHANGED for example.com:") ||
          message.starts_with("HOST KEY REVOKED for example.com:"));
  }
  return 0;
}
