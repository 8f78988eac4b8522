// The backend's only view of the desktop shell. Commands stream to the page through a Channel and
// announce events through the Host; neither knows about windows or GTK, so every backend test runs
// headless with a test Host (tests/fixtures/test_host.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/outcome.hpp"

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

  // Flow control for producers that can pause their source (a shell's output pump). Completes with
  // true once no more than `max_unacked` of the bytes sent with send_bytes are still waiting for the
  // page's acknowledgement, at once when that already holds; with false once the page is gone.
  // A terminal pane acknowledges bytes after xterm.js has parsed them, so a pump that asks before
  // every read keeps at most `max_unacked` plus one read in flight, and the SSH window closes
  // behind it while the page is busy:
  //
  //   for (;;) {
  //     if (!co_await on_data->wait_writable(kTerminalUnacked)) break;  // page gone
  //     auto ev = co_await reader->next();
  //     ...
  //     on_data->send_bytes(ev->bytes);
  //   }
  //
  // The wait honours asio's per-operation cancellation (it then completes with false), so it can
  // race a signal that the shell was closed: co_await (wait_writable(n) || closed.async_wait(...)).
  // Channels without acknowledgements (tests, progress streams) are always writable.
  virtual boost::asio::awaitable<bool> wait_writable(std::size_t max_unacked) {
    (void)max_unacked;
    co_return true;
  }
  // Bytes per second the page has been acknowledging while it had bytes to take (for a terminal:
  // how fast it draws), from its recent acknowledgements; 0 while not known.
  virtual std::uint64_t drain_rate() const { return 0; }
};

// The most a terminal pane may leave unacknowledged before its shell's output stops being read
// (the pump asks for less while the pane draws slowly: commands/shells.cpp).
inline constexpr std::size_t kTerminalUnacked = 1024 * 1024;

class Host {
 public:
  virtual ~Host() = default;
  // An event to every window.
  virtual void emit(std::string_view event, const json& payload) = 0;
  // The application's configuration folder (the user's configuration folder joined with the identifier).
  virtual outcome<std::filesystem::path> config_dir() = 0;
};

}  // namespace brackmoor
