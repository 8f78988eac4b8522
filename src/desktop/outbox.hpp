// Everything the native side sends to one page (command answers, channel messages, events) goes
// through that page's Outbox, one FIFO, so a channel message sent before a command's answer arrives
// before it. Senders on any thread push; the UI thread takes everything queued once per main-loop
// turn and hands it to the page as one delivery. Once the page is gone the outbox is closed and
// every push fails.
//
// A delivery is the JSON text of the items in order, handed to the page's deliver function as a
// string argument (never as script source: a large answer as a script literal is compiled, and its
// text and code kept by the web process's caches); a byte message is
// {"k":"channel","id":N,"b64":"..."}. At most kDeliveriesInFlight deliveries are in flight per page:
// what arrives meanwhile waits and goes in the next one, so a page that falls behind gets fewer,
// larger deliveries instead of an unbounded backlog in the web process.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/args.hpp"
#include "desktop/credit.hpp"
#include "base/base64.hpp"
#include "base/host.hpp"

namespace brackmoor::desktop {

struct Delivery {
  // JSON texts, oldest first.
  std::vector<std::string> items;
  bool empty() const { return items.empty(); }
};

inline constexpr int kDeliveriesInFlight = 64;

class Outbox {
 public:
  // `wake` asks the UI thread to call take() soon; it is called once per batch, from the pushing thread.
  explicit Outbox(std::function<void()> wake) : wake_(std::move(wake)) {}

  // False once closed.
  bool push(std::string item);
  bool push_bytes(std::uint64_t channel, std::span<const std::uint8_t> bytes);
  // Everything queued, oldest first, which is then in flight; nothing while the page has its fill.
  Delivery take();
  // The page has handled one delivery in flight; wakes the UI thread again when more is queued.
  void delivered();
  void close();
  bool closed() const;

  // The acknowledgement count of one of this page's channels (one per channel id, shared by every
  // sender on it); a closed one once the page is gone.
  std::shared_ptr<ByteCredit> credit(std::uint64_t channel);
  // The page has taken `n` bytes of that channel. Unknown channels are ignored.
  void ack(std::uint64_t channel, std::uint64_t n);

 private:
  void wake_if_queued(std::unique_lock<std::mutex>& lock);

  std::function<void()> wake_;
  mutable std::mutex m_;
  // `m_` guards everything below.
  Delivery queued_;
  bool wake_pending_ = false;
  bool closed_ = false;
  int in_flight_ = 0;
  std::map<std::uint64_t, std::weak_ptr<ByteCredit>> credits_;
};

// The items of the page protocol, as JSON texts in ASCII: every character beyond it is a \u escape
// (invalid UTF-8 is replaced, never thrown on). The page then holds a delivery's text in one byte
// per character, where a single letter beyond Latin-1 (ş, ğ, ı) would make the whole string two
// bytes per character, and JSON.parse reads it about twice as fast.
std::string answer_item(std::uint64_t call_id, outcome<json> result);
std::string channel_json_item(std::uint64_t channel_id, const json& message);
std::string event_item(std::string_view event, const json& payload);
// The delivery's items as one JSON array text.
std::string delivery_items(const Delivery& delivery);
// The body of the function the page runs for each delivery, with that text as its argument
// kDeliveryArgument (a string, parsed by the page).
inline constexpr const char* kDeliveryArgument = "items";
inline constexpr const char* kDeliveryFunction = "window.__BRACKMOOR__.deliver(items);";

// Compact JSON text in ASCII, as the items are.
std::string dump_json(const json& value);

// A per-call channel of one page: writes into that page's outbox and counts its bytes until the
// page acknowledges them.
class PageChannel : public Channel {
 public:
  PageChannel(std::shared_ptr<Outbox> outbox, std::uint64_t id)
      : outbox_(std::move(outbox)), id_(id), credit_(outbox_->credit(id)) {}
  bool send_json(const json& message) override { return outbox_->push(channel_json_item(id_, message)); }
  bool send_bytes(std::span<const std::uint8_t> bytes) override {
    credit_->sent(bytes.size());
    return outbox_->push_bytes(id_, bytes);
  }
  boost::asio::awaitable<bool> wait_writable(std::size_t max_unacked) override {
    co_return co_await credit_->wait_below(max_unacked);
  }
  std::uint64_t drain_rate() const override { return credit_->drain_rate(); }

 private:
  std::shared_ptr<Outbox> outbox_;
  std::uint64_t id_;
  std::shared_ptr<ByteCredit> credit_;
};

// The page names a channel argument as {"__channel__": N}; anything else is not a channel.
ChannelResolver page_channel_resolver(std::shared_ptr<Outbox> outbox);

}  // namespace brackmoor::desktop
