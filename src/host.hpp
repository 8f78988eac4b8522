// The backend's only view of the desktop shell. Commands stream to the page through a Channel and
// announce events through the Host; neither knows about windows or GTK, so every backend test runs
// headless with a test Host (tests/fixtures/test_host.hpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "outcome.hpp"

namespace brackmoor {

// Insertion-ordered: answers keep the key order the page and the files expect.
using json = nlohmann::ordered_json;

// A per-call stream to the page that made the call (`onData`, `onProgress`). Safe to use from any
// thread; messages arrive in the order they were sent, and before the call's answer when sent before it.
class Channel {
 public:
  virtual ~Channel() = default;
  // Both return false once the page can no longer be reached (its window closed).
  virtual bool send_json(const json& message) = 0;
  virtual bool send_bytes(std::span<const std::uint8_t> bytes) = 0;
};

class Host {
 public:
  virtual ~Host() = default;
  // An event to every window.
  virtual void emit(std::string_view event, const json& payload) = 0;
  // The application's configuration folder (the user's configuration folder joined with the identifier).
  virtual outcome<std::filesystem::path> config_dir() = 0;
};

}  // namespace brackmoor
