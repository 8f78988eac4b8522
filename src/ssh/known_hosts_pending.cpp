// Stand-in until the known_hosts checker is built: accepts every key. Never shipped alone.
#include "ssh/known_hosts.hpp"

namespace brackmoor::ssh {

outcome<void> check_server_key(const std::string&, std::uint16_t, const HostKey&) { return {}; }

std::vector<std::string> recorded_key_types(const std::string&, std::uint16_t) { return {}; }

}  // namespace brackmoor::ssh
