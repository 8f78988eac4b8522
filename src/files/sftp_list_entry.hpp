// Turning one SFTP name with its attributes into a listing entry (no I/O: the listing, the fuzz
// target and the tests share it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/list_entry.hpp"
#include "sftp/packet.hpp"

namespace brackmoor::files {

// False for ".", "..", and for names a listing or a recursive delete must not use: empty, or
// holding "/" or NUL (a hostile server could point the page outside the folder, or back at it).
bool usable_name(const std::string& name);

// Nine characters in ls order for the permission bits; set-id, sticky and type bits are not shown.
std::string format_perms(std::uint32_t mode);

// The entry for one name of a folder, or none when the name is not usable_name. A name that is not
// valid UTF-8 is shown with U+FFFD in place of its invalid bytes.
std::optional<ListEntry> sftp_list_entry(const std::string& name, const sftp::Attributes& attrs);

}  // namespace brackmoor::files
