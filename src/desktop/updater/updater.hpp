// The application's self-update: ask the update server whether a newer version exists, download it
// with progress, check its minisign signature against the compiled-in public key, and put the new
// binary in place of the running one. The desktop shell calls these from a worker thread (they block)
// and turns them into the page's check / download / install operations.
//
// The manifest (latest.json at the endpoint) reads:
//   {"version": "0.2.0", "notes": "...", "pub_date": "2025-06-01T12:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://.../brackmoor", "signature": "<Base64>"}}}
// `version` is a semantic version; `notes` and `pub_date` are optional texts. Each platform entry
// names the new application binary itself (not an archive) and the Base64 of its minisign signature
// file, whose trusted comment is exactly "version:" and the same version (see README: releases are
// signed with `minisign -S ... -t "version:0.2.0"`). Only an entry for this machine's platform is
// read. The manifest is signed by nobody: what it says decides only whether there is an offer; the
// signed version decides what may be installed.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include "base/outcome.hpp"
#include "updater/download_file.hpp"

namespace brackmoor::updater {

// What the server may send: a manifest is a few hundred bytes and a build some tens of MiB, so
// anything beyond these is refused as soon as it is announced or arrives.
inline constexpr std::uint64_t kManifestLimit = 1 << 20;          // 1 MiB
inline constexpr std::uint64_t kDownloadLimit = 512ull << 20;     // 512 MiB

struct Settings {
  std::string endpoint;         // https:// URL of the manifest
  std::string pubkey;           // Base64 of a minisign public-key file
  std::string ca_file;          // PEM certificate authorities for the server; empty: the system's
  std::string current_version;  // the running version
  std::string platform;         // the manifest's platform key for this build, e.g. "linux-x86_64"
  std::uint64_t download_limit = kDownloadLimit;  // bytes of the binary
};

// What this build was compiled with: the release server and key, or the test build's loopback ones.
Settings compiled_settings();

// A newer version offered by the server.
struct Update {
  std::string version;
  std::string current_version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;        // of the new binary
  std::string signature;  // the text of its minisign signature file
};

// Fetches and reads the manifest. Answers no update when the offered version is not newer than the
// running one (equal or older versions are never offered). A manifest over kManifestLimit fails with
// "update manifest is larger than 1 MiB" once that much has arrived; "download cancelled" when
// `cancel` is requested.
outcome<std::optional<Update>> check(const Settings& settings, std::chrono::milliseconds timeout,
                                     std::stop_token cancel = {});

struct DownloadEvent {
  enum class Kind { Started, Progress, Finished };
  Kind kind;
  std::optional<std::uint64_t> content_length;  // Started: the announced size, when there is one
  std::uint64_t chunk_length = 0;               // Progress: the bytes of this chunk
};
using DownloadEvents = std::function<void(const DownloadEvent&)>;

// A downloaded update whose bytes carry a valid signature by the settings' key, for the version that
// was offered. Only download() makes one, so install() never sees unchecked bytes.
class VerifiedUpdate {
 public:
  const Update& update() const { return update_; }
  const DownloadFile& file() const { return file_; }

 private:
  friend outcome<VerifiedUpdate> download(const Settings&, const Update&, const DownloadEvents&,
                                          std::chrono::milliseconds, std::stop_token);
  VerifiedUpdate(Update update, DownloadFile file) : update_(std::move(update)), file_(std::move(file)) {}
  Update update_;
  DownloadFile file_;
};

// Checks the offer's signature file (signer, trusted comment, and that the version it signs is the
// offered one and newer than the running one: else "update signature does not match the offered
// version"), then streams the binary to a file, reporting Started, one Progress per received chunk
// and Finished, all on the calling thread, and verifies the signature over what arrived. Fails, with
// nothing kept, when the version is not newer than the running one, the transfer fails or is cut
// short, more than `download_limit` bytes are announced or arrive ("update download is larger than
// 512 MiB"), `cancel` is requested ("download cancelled"), or the signature does not verify.
outcome<VerifiedUpdate> download(const Settings& settings, const Update& update,
                                 const DownloadEvents& on_event, std::chrono::milliseconds timeout,
                                 std::stop_token cancel = {});

// Replaces `target` with the verified binary: a temporary file beside it, synced, mode 0755, then
// renamed over it, so `target` is either the old file or the whole new one. On failure `target` is
// untouched and the temporary file removed.
outcome<void> install(const VerifiedUpdate& update, const std::filesystem::path& target);

// The running program's file (/proc/self/exe), the usual target of install().
outcome<std::filesystem::path> running_executable();

}  // namespace brackmoor::updater
