/*
 * Turns raw SFTP names and attributes into the fields of a listing entry; attributes the server
 * left out get defaults instead of failing the entry.
 */
#include "files/sftp_list_entry.hpp"
#include "base/utf8.hpp"

namespace brackmoor::files {

bool usable_name(const std::string& name) { return sftp::is_entry_name(name); }

namespace {

// The name wins over the number; with neither, the answer is "0".
std::string id_or_name(const std::optional<std::string>& name, const std::optional<std::uint32_t>& id) {
  if (name) return utf8_lossy(*name);
  return std::to_string(id.value_or(0));
}

}  // namespace

std::string format_perms(std::uint32_t mode) {
  std::string out(9, '-');
  static constexpr char letters[] = {'r', 'w', 'x'};
  // Bit 8 fills the first place, so mode 0754 gives rwxr-xr--.
  for (int i = 0; i < 9; ++i)
    if (mode & (1u << (8 - i))) out[i] = letters[i % 3];
  return out;
}

std::optional<ListEntry> sftp_list_entry(const std::string& name, const sftp::Attributes& attrs) {
  if (!usable_name(name)) return std::nullopt;
  std::uint32_t mode = attrs.permissions.value_or(0);
  ListEntry e;
  e.name = utf8_lossy(name);
  // Without permissions the mode is 0, which ends as "file" with nine dashes.
  switch (mode & 0xF000u) {
    case 0xA000u: e.kind = "link"; break;
    case 0x4000u: e.kind = "dir"; break;
    default: e.kind = "file"; break;
  }
  e.size = attrs.size.value_or(0);
  e.mtime = static_cast<std::int64_t>(attrs.mtime.value_or(0));
  e.perms = format_perms(mode);
  e.owner = id_or_name(attrs.owner, attrs.uid);
  e.group = id_or_name(attrs.group, attrs.gid);
  return e;
}

}  // namespace brackmoor::files
