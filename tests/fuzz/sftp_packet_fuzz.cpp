// Feeds arbitrary bytes to every SFTP reply decoder: none may read outside the packet or crash,
// and the listing conversion must always give valid UTF-8 names.
#include <cstddef>
#include <cstdint>
#include <span>

#include <nlohmann/json.hpp>

#include "files/sftp_list_entry.hpp"
#include "sftp/packet.hpp"

using namespace brackmoor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> packet(data, size);
  (void)sftp::decode_version(packet);
  auto reply = sftp::parse_reply(packet);
  if (!reply) return 0;
  auto p = reply->payload;
  (void)sftp::decode_status(p);
  (void)sftp::decode_handle(p);
  (void)sftp::decode_data(p);
  (void)sftp::decode_attrs_payload(p);
  (void)sftp::decode_limits(p);
  if (auto names = sftp::decode_names(p)) {
    for (const auto& n : *names) {
      if (auto e = files::sftp_list_entry(n.name, n.attrs)) {
        // Throws on invalid UTF-8: the name must already be mended.
        (void)to_json(*e).dump();
      }
    }
  }
  return 0;
}
