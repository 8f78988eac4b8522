// Base64 with the standard alphabet: host keys in known_hosts, terminal bytes on their way to the
// page, minisign keys and signatures.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brackmoor {

// With "=" padding.
std::string base64_encode(std::span<const std::uint8_t> bytes);

// "=" padding may be present or not and line breaks are ignored; any other character outside the
// alphabet, padding in the middle, or a last group of one character makes the whole text invalid.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace brackmoor
