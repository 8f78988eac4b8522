/*
 * Reads minisign key and signature files and verifies them with libsodium. parse_public_key() and
 * parse_signature() turn text into fixed-size fields; check_signer() then compares key ids and
 * verifies the trusted comment, and check_digest() verifies the data through its hash. A caller
 * that receives data in pieces feeds a Prehash and passes its digest to check_digest(), while
 * verify() runs the whole sequence on data in memory. A full verification needs both
 * check_signer() and one of the data checks, as neither covers the other's part.
 */
#include "updater/minisign.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>
#include <sodium.h>

#include "base/base64.hpp"

namespace brackmoor::updater {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::size_t kSignatureBytes = crypto_sign_BYTES;  // 64

bool sodium_ready() {
  // sodium_init() returns 1 when the library was already initialised, so only a negative result is
  // a failure. The static runs it once, even with several threads calling.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Lines without their "\n" (or "\r\n"); a final newline does not make an empty last line.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, which must outlive them. "a\r\nb\n" gives "a" and "b", while
  // "a\n\nb" keeps its empty middle line and gives three.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// The minisign key id is a little-endian 64-bit number, shown in hexadecimal.
std::string key_id_text(const std::array<std::uint8_t, 8>& id) {
  std::string out;
  // Starts at the most significant byte, which is stored last: bytes 01 02 03 04 05 06 07 08 are
  // shown as 0807060504030201.
  for (int i = 7; i >= 0; --i) out += fmt::format("{:02X}", id[i]);
  return out;
}

}  // namespace

outcome<std::string> decode_base64(std::string_view text) {
  auto bytes = base64_decode(text);
  if (!bytes) return fail("invalid Base64");
  return std::string(bytes->begin(), bytes->end());
}

outcome<PublicKey> parse_public_key(std::string_view base64_file) {
  auto bad = [](std::string_view why) { return fail(fmt::format("invalid update public key: {}", why)); };
  // Base64 is undone twice: here for the file as a whole, and below for the key line inside it.
  auto file = decode_base64(base64_file);
  if (!file) return bad(file.error());
  auto lines = lines_of(*file);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) return bad("not a minisign public-key file");
  auto raw = decode_base64(lines[1]);
  if (!raw) return bad(raw.error());
  // The key line holds 42 bytes: 2 for the algorithm, 8 for the key id from offset 2, and 32 for
  // the key from offset 10. The copies below rely on this length.
  if (raw->size() != 2 + 8 + 32 || raw->compare(0, 2, "Ed") != 0) return bad("not an Ed25519 key");
  PublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

outcome<Signature> parse_signature(std::string_view signature_file) {
  auto malformed = [](std::string_view why) { return fail(fmt::format("malformed update signature: {}", why)); };
  if (!sodium_ready()) return fail("libsodium cannot be initialised");
  auto lines = lines_of(signature_file);
  // The lines are the untrusted comment, the data signature, the trusted comment and the global
  // signature. An extra or missing line is refused.
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return malformed("not a minisign signature file");
  auto sig = decode_base64(lines[1]);
  if (!sig) return malformed(sig.error());
  auto global = decode_base64(lines[3]);
  if (!global) return malformed(global.error());
  // 74 bytes for the data signature with its label and key id, 64 for the global one. This must
  // come before the fixed-length copies and the reading of the label.
  if (sig->size() != 2 + 8 + kSignatureBytes || global->size() != kSignatureBytes)
    return malformed("wrong length");
  // The two algorithm bytes are outside the global signature, so anyone can relabel a signature.
  // Releases are signed prehashed: a legacy "Ed" label would make the 64-byte digest of a signed
  // build verify as if it were the build itself.
  std::string_view algorithm(sig->data(), 2);
  if (algorithm == "Ed") return malformed("a legacy (Ed) signature; updates are signed prehashed (ED)");
  if (algorithm != "ED") return malformed("unknown algorithm");

  Signature out;
  std::copy_n(sig->begin() + 2, 8, out.key_id.begin());
  std::copy_n(sig->begin() + 10, kSignatureBytes, out.data_signature.begin());
  // The prefix, including its space, is not part of the signed text, so exactly the rest of the
  // line is kept. A change here would make check_signer() fail.
  out.trusted_comment = lines[2].substr(kTrusted.size());
  std::copy_n(global->begin(), kSignatureBytes, out.global_signature.begin());
  return out;
}

outcome<void> check_signer(const PublicKey& key, const Signature& signature) {
  if (!sodium_ready()) return fail("libsodium cannot be initialised");
  // Comparing ids first gives a message that names both keys; the proof of the signer is the
  // signature check that follows.
  if (signature.key_id != key.key_id)
    return fail(fmt::format("update is signed by key {}, expected {}", key_id_text(signature.key_id),
                            key_id_text(key.key_id)));
  // The trusted comment is signed together with the signature, so neither can be swapped.
  std::vector<unsigned char> signed_comment(signature.data_signature.begin(), signature.data_signature.end());
  // The signed message is the 64 raw signature bytes followed directly by the comment, so a
  // comment of 20 bytes makes a message of 84.
  signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), signed_comment.data(), signed_comment.size(),
                                  key.key.data()) != 0)
    return fail("update signature's trusted comment does not verify");
  return {};
}

Prehash::Prehash() : state_(std::make_unique<crypto_generichash_blake2b_state>()) {
  // Unkeyed, with the longest output of 64 bytes. The length is part of the BLAKE2b parameters, so
  // it must equal the size of Digest used in finish().
  crypto_generichash_init(state_.get(), nullptr, 0, crypto_generichash_BYTES_MAX);
}
// Defined here because the header only declares the state type, and unique_ptr needs the complete
// type to delete it.
Prehash::~Prehash() = default;
// The moved-from object has no state left and must not be fed or finished.
Prehash::Prehash(Prehash&&) noexcept = default;

void Prehash::update(std::span<const std::uint8_t> bytes) {
  crypto_generichash_update(state_.get(), bytes.data(), bytes.size());
}

// Ends the hash: call it once, after the last update().
Digest Prehash::finish() {
  Digest digest;
  crypto_generichash_final(state_.get(), digest.data(), digest.size());
  return digest;
}

outcome<void> check_digest(const PublicKey& key, const Signature& signature, const Digest& digest) {
  // The signed message is the 64-byte digest, not the data. The key id is not compared here, and
  // libsodium must already be initialised, as parse_signature() and check_data() see to.
  if (crypto_sign_verify_detached(signature.data_signature.data(), digest.data(), digest.size(), key.key.data()) != 0)
    return fail("update signature does not match the download");
  return {};
}

outcome<void> check_data(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> data) {
  if (!sodium_ready()) return fail("libsodium cannot be initialised");
  Prehash hash;
  hash.update(data);
  return check_digest(key, signature, hash.finish());
}

outcome<void> verify(const PublicKey& key, std::span<const std::uint8_t> data, std::string_view signature_file) {
  BM_TRY(Signature signature, parse_signature(signature_file));
  // The signer is checked before the data is hashed, so a signature by another key fails without
  // that work.
  BM_CHECK(check_signer(key, signature));
  return check_data(key, signature, data);
}

}  // namespace brackmoor::updater
