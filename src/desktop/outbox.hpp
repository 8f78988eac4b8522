// Everything the native side sends to one page (command answers, channel messages, events) goes
// through that page's Outbox, one FIFO, so a channel message sent before a command's answer arrives
// before it. Senders on any thread push serialised items; the UI thread takes them in batches and
// hands them to the page. Once the page is gone the outbox is closed and every push fails.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "args.hpp"
#include "host.hpp"

namespace brackmoor::desktop {

class Outbox {
 public:
  // `wake` asks the UI thread to call take() soon; it is called once per batch, from the pushing thread.
  explicit Outbox(std::function<void()> wake) : wake_(std::move(wake)) {}

  // False once closed.
  bool push(std::string item);
  // Everything queued, oldest first. Safe to call from one consumer while others push.
  std::vector<std::string> take();
  void close();
  bool closed() const;

 private:
  std::function<void()> wake_;
  mutable std::mutex m_;
  // `m_` guards `items_`, `wake_pending_` and `closed_`.
  std::deque<std::string> items_;
  bool wake_pending_ = false;
  bool closed_ = false;
};

// The items of the page protocol, as JSON texts (invalid UTF-8 is replaced, never thrown on).
std::string answer_item(std::uint64_t call_id, const outcome<json>& result);
std::string channel_json_item(std::uint64_t channel_id, const json& message);
std::string channel_bytes_item(std::uint64_t channel_id, std::span<const std::uint8_t> bytes);
std::string event_item(std::string_view event, const json& payload);
// One batch as a script for the page.
std::string delivery_script(const std::vector<std::string>& items);

std::string dump_json(const json& value);
std::string base64_encode(std::span<const std::uint8_t> bytes);

// A per-call channel of one page: writes into that page's outbox.
class PageChannel : public Channel {
 public:
  PageChannel(std::shared_ptr<Outbox> outbox, std::uint64_t id) : outbox_(std::move(outbox)), id_(id) {}
  bool send_json(const json& message) override { return outbox_->push(channel_json_item(id_, message)); }
  bool send_bytes(std::span<const std::uint8_t> bytes) override {
    return outbox_->push(channel_bytes_item(id_, bytes));
  }

 private:
  std::shared_ptr<Outbox> outbox_;
  std::uint64_t id_;
};

// The page names a channel argument as {"__channel__": N}; anything else is not a channel.
ChannelResolver page_channel_resolver(std::shared_ptr<Outbox> outbox);

}  // namespace brackmoor::desktop
