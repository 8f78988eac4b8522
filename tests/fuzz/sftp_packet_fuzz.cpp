// Feeds arbitrary bytes to every SFTP reply decoder: none may read outside the packet or crash,
// the listing conversion must always give valid UTF-8 names, and every attribute record a NAME or
// ATTRS reply decodes to is written back by the encoder as a record that decodes to the same fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

#include "files/sftp_list_entry.hpp"
#include "sftp/packet.hpp"

using namespace brackmoor;

namespace {

bool same_fields(const sftp::Attributes& a, const sftp::Attributes& b) {
  return a.size == b.size && a.uid == b.uid && a.gid == b.gid && a.permissions == b.permissions &&
         a.atime == b.atime && a.mtime == b.mtime;
}

void check_round_trip(const sftp::Attributes& decoded) {
  std::vector<std::uint8_t> out;
  sftp::Encoder e(out, sftp::kAttrs);
  e.attrs(decoded);
  e.finish();
  // Past the length field and the type byte.
  auto again = sftp::decode_attrs_payload(std::span<const std::uint8_t>(out).subspan(5));
  if (!again || !same_fields(decoded, *again)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> packet(data, size);
  (void)sftp::decode_version(packet);
  auto reply = sftp::parse_reply(packet);
  if (!reply) return 0;
  auto p = reply->payload;
  (void)sftp::decode_status(p);
  (void)sftp::decode_handle(p);
  (void)sftp::decode_data(p);
  if (auto attrs = sftp::decode_attrs_payload(p)) check_round_trip(*attrs);
  (void)sftp::decode_limits(p);
  if (auto names = sftp::decode_names(p)) {
    for (const auto& n : *names) {
      check_round_trip(n.attrs);
      if (auto e = files::sftp_list_entry(n.name, n.attrs)) {
        // Throws on invalid UTF-8: the name must already be mended.
        (void)to_json(*e).dump();
      }
    }
  }
  return 0;
}
