// minisign signatures (Ed25519): the public-key file, the signature file of four lines, and the check
// of both the signature over the data and the global signature over the trusted comment.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/outcome.hpp"

struct crypto_generichash_blake2b_state;

namespace brackmoor::updater {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id;
  std::array<std::uint8_t, 32> key;
};

// A prehashed ("ED") signature file, read but not yet checked: the data's BLAKE2b-512 is signed.
struct Signature {
  std::array<std::uint8_t, 8> key_id;
  std::array<std::uint8_t, 64> data_signature;
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature;  // over data_signature and trusted_comment
};

using Digest = std::array<std::uint8_t, 64>;

// Standard Base64; trailing "=" may be present or not.
outcome<std::string> decode_base64(std::string_view text);

// `base64_file`: the Base64 of a public-key file (an untrusted-comment line, then the key line).
outcome<PublicKey> parse_public_key(std::string_view base64_file);

// `signature_file`: the text of a .minisig file. Fails with "malformed update signature: ...", also
// for a legacy ("Ed") signature, which would sign the data itself.
outcome<Signature> parse_signature(std::string_view signature_file);

// The signature is by `key` and its trusted comment is the one signed with it. Needs no data, so an
// offer can be judged before anything is downloaded.
outcome<void> check_signer(const PublicKey& key, const Signature& signature);

// The BLAKE2b-512 of bytes fed as they arrive: what a prehashed signature signs.
class Prehash {
 public:
  Prehash();
  ~Prehash();
  Prehash(Prehash&&) noexcept;
  void update(std::span<const std::uint8_t> bytes);
  Digest finish();

 private:
  std::unique_ptr<crypto_generichash_blake2b_state> state_;
};

// The data signature against the digest of the data.
outcome<void> check_digest(const PublicKey& key, const Signature& signature, const Digest& digest);

// The data signature against the data itself (hashed here).
outcome<void> check_data(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> data);

// Everything at once for `data` in memory: parse, signer and trusted comment, data signature.
outcome<void> verify(const PublicKey& key, std::span<const std::uint8_t> data,
                     std::string_view signature_file);

}  // namespace brackmoor::updater
