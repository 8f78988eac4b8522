#include "updater/updater.hpp"

#include <fmt/format.h>

#include "updater/fetch.hpp"
#include "updater/manifest.hpp"
#include "updater/minisign.hpp"
#include "updater/version.hpp"
#include "updater_config.hpp"

namespace brackmoor::updater {
namespace {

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

}  // namespace

Settings compiled_settings() {
  return Settings{config::kEndpoint, config::kPublicKey, config::kCaFile, config::kVersion, platform_key()};
}

outcome<std::optional<Update>> check(const Settings& settings, std::chrono::milliseconds timeout) {
  std::string body;
  BM_CHECK(fetch(settings.endpoint, FetchOptions{settings.ca_file, timeout, {}},
                 FetchSink{[](auto) {},
                           [&](std::span<const std::uint8_t> chunk) { body.append(chunk.begin(), chunk.end()); }}));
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

  std::vector<std::uint8_t> bytes;
  FetchSink sink{
      [&](std::optional<std::uint64_t> length) {
        on_event({DownloadEvent::Kind::Started, length, 0});
      },
      [&](std::span<const std::uint8_t> chunk) {
        bytes.insert(bytes.end(), chunk.begin(), chunk.end());
        on_event({DownloadEvent::Kind::Progress, std::nullopt, chunk.size()});
      }};
  BM_CHECK(fetch(update.url, FetchOptions{settings.ca_file, timeout, std::move(cancel)}, sink));
  on_event({DownloadEvent::Kind::Finished, std::nullopt, 0});

  BM_CHECK(verify(key, bytes, update.signature));
  return VerifiedUpdate(update, std::move(bytes));
}

}  // namespace brackmoor::updater
