// minisign signatures (Ed25519): the public-key file, the signature file of four lines, and the check
// of both the signature over the data and the global signature over the trusted comment.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "outcome.hpp"

namespace brackmoor::updater {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id;
  std::array<std::uint8_t, 32> key;
};

// Standard Base64; trailing "=" may be present or not.
outcome<std::string> decode_base64(std::string_view text);

// `base64_file`: the Base64 of a public-key file (an untrusted-comment line, then the key line).
outcome<PublicKey> parse_public_key(std::string_view base64_file);

// Checks `signature_file` (the text of a .minisig file) for `data`: legacy ("Ed", the data signed
// as is) and prehashed ("ED", its BLAKE2b-512 signed) forms; the key id must be the key's.
outcome<void> verify(const PublicKey& key, std::span<const std::uint8_t> data,
                     std::string_view signature_file);

}  // namespace brackmoor::updater
