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
// file. Only an entry for this machine's platform is read.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "outcome.hpp"

namespace brackmoor::updater {

struct Settings {
  std::string endpoint;         // https:// URL of the manifest
  std::string pubkey;           // Base64 of a minisign public-key file
  std::string ca_file;          // PEM certificate authorities for the server; empty: the system's
  std::string current_version;  // the running version
  std::string platform;         // the manifest's platform key for this build, e.g. "linux-x86_64"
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
// running one (equal or older versions are never offered).
outcome<std::optional<Update>> check(const Settings& settings, std::chrono::milliseconds timeout);

struct DownloadEvent {
  enum class Kind { Started, Progress, Finished };
  Kind kind;
  std::optional<std::uint64_t> content_length;  // Started: the announced size, when there is one
  std::uint64_t chunk_length = 0;               // Progress: the bytes of this chunk
};
using DownloadEvents = std::function<void(const DownloadEvent&)>;

// A downloaded update whose bytes carry a valid signature by the settings' key. Only download()
// makes one, so install() never sees unchecked bytes.
class VerifiedUpdate {
 public:
  const Update& update() const { return update_; }
  std::span<const std::uint8_t> bytes() const { return bytes_; }

 private:
  friend outcome<VerifiedUpdate> download(const Settings&, const Update&, const DownloadEvents&,
                                          std::chrono::milliseconds, std::stop_token);
  VerifiedUpdate(Update update, std::vector<std::uint8_t> bytes)
      : update_(std::move(update)), bytes_(std::move(bytes)) {}
  Update update_;
  std::vector<std::uint8_t> bytes_;
};

// Downloads the update's binary, reporting Started, one Progress per received chunk and Finished,
// all on the calling thread, then verifies its signature. Fails, with nothing kept, when the version
// is not newer than the running one, the transfer fails or is cut short, `cancel` is requested
// ("download cancelled"), or the signature does not verify.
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
