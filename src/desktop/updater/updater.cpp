/*
 * Turns an unsigned manifest into an offer, and an offer into a binary whose signature has been
 * verified. check() gathers the manifest in memory and hands it to parse_manifest; download()
 * takes the resulting Update, runs the tests that need no build bytes, then feeds each chunk to a
 * file and to a running hash. Both give fetch() a sink of two callbacks, one for the announced
 * length and one for the chunks, which refuse a body over the limit. The digest is checked last,
 * so a VerifiedUpdate is made only after it passes.
 */
#include "updater/updater.hpp"

#include <fmt/format.h>

#include "updater/fetch.hpp"
#include "updater/manifest.hpp"
#include "updater/minisign.hpp"
#include "updater/version.hpp"
#include "updater_config.hpp"

namespace brackmoor::updater {
namespace {

// Chosen by the architecture the program is built for, not the machine it runs on: a 32-bit x86
// build asks for "linux-i686" on a 64-bit system too.
constexpr const char* platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#elif defined(__arm__)
  return "linux-armv7";
#else
#error "no update platform key for this architecture"
#endif
}

// "512 MiB"; a limit that is no whole number of MiB (a test's) in bytes.
std::string size_text(std::uint64_t bytes) {
  // 536870912 has no remainder and shifts down to "512 MiB"; 1500000 has one and reads "1500000
  // bytes".
  return bytes % (1 << 20) == 0 ? fmt::format("{} MiB", bytes >> 20) : fmt::format("{} bytes", bytes);
}

// Nobody signs the manifest, so its version only names the offer: the signed one must say the same.
outcome<void> check_signed_version(const Signature& signature, const Settings& settings, const Update& update) {
  auto mismatch = [] { return fail("update signature does not match the offered version"); };
  auto version = signed_version(signature.trusted_comment);
  // The texts must be identical, build metadata included: "1.2.0+a" does not vouch for "1.2.0+b",
  // although compare() ranks them equal.
  if (!version || *version != update.version) return mismatch();
  auto newer = is_newer(*version, settings.current_version);
  if (!newer || !*newer) return mismatch();
  return {};
}

}  // namespace

Settings compiled_settings() {
  // Filled by position, so the order must follow the fields of Settings; download_limit is left
  // out and keeps its default.
  return Settings{config::kEndpoint, config::kPublicKey, config::kCaFile, config::kVersion, platform_key()};
}

outcome<std::optional<Update>> check(const Settings& settings, std::chrono::milliseconds timeout,
                                     std::stop_token cancel) {
  std::string body;
  auto too_large = [] { return fail(fmt::format("update manifest is larger than {}", size_text(kManifestLimit))); };
  FetchSink sink{[&](std::optional<std::uint64_t> length) -> outcome<void> {
                   if (length && *length > kManifestLimit) return too_large();
                   return {};
                 },
                 [&](std::span<const std::uint8_t> chunk) -> outcome<void> {
                   // Needed even after the length test, since a length may not be announced.
                   // `body` never exceeds the limit, so the subtraction cannot wrap: with 1048000
                   // bytes held, a chunk of 576 still fits and one of 577 fails.
                   if (chunk.size() > kManifestLimit - body.size()) return too_large();
                   body.append(chunk.begin(), chunk.end());
                   return {};
                 }};
  BM_CHECK(fetch(settings.endpoint, FetchOptions{settings.ca_file, timeout, std::move(cancel)}, sink));
  return parse_manifest(body, settings.platform, settings.current_version);
}

outcome<VerifiedUpdate> download(const Settings& settings, const Update& update,
                                 const DownloadEvents& on_event, std::chrono::milliseconds timeout,
                                 std::stop_token cancel) {
  // A signed older build is still an older build: never go back, whatever the offer claims.
  BM_TRY(bool newer, is_newer(update.version, settings.current_version));
  if (!newer)
    return fail(fmt::format("update {} is not newer than {}", update.version, settings.current_version));
  BM_TRY(PublicKey key, parse_public_key(settings.pubkey));
  // Everything the signature file says is checked before a byte of the build is fetched.
  BM_TRY(Signature signature, parse_signature(update.signature));
  BM_CHECK(check_signer(key, signature));
  BM_CHECK(check_signed_version(signature, settings, update));

  // Created only now, so an offer refused above never gets a file.
  BM_TRY(DownloadFile file, DownloadFile::create());
  Prehash hash;
  auto too_large = [&] {
    return fail(fmt::format("update download is larger than {}", size_text(settings.download_limit)));
  };
  FetchSink sink{
      [&](std::optional<std::uint64_t> length) -> outcome<void> {
        if (length && *length > settings.download_limit) return too_large();
        on_event({DownloadEvent::Kind::Started, length, 0});
        return {};
      },
      [&](std::span<const std::uint8_t> chunk) -> outcome<void> {
        if (chunk.size() > settings.download_limit - file.size()) return too_large();
        // File and hash take the same bytes in the same order, so the digest checked at the end
        // speaks for what was written.
        BM_CHECK(file.append(chunk));
        hash.update(chunk);
        on_event({DownloadEvent::Kind::Progress, std::nullopt, chunk.size()});
        return {};
      }};
  BM_CHECK(fetch(update.url, FetchOptions{settings.ca_file, timeout, std::move(cancel)}, sink));
  // Tells of the end of the transfer, not of a good signature: the digest check can still fail
  // after this event.
  on_event({DownloadEvent::Kind::Finished, std::nullopt, 0});

  BM_CHECK(check_digest(key, signature, hash.finish()));
  return VerifiedUpdate(update, std::move(file));
}

}  // namespace brackmoor::updater
