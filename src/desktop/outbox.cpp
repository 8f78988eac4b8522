/*
 * Collects JSON items for a page and hands them over in batches. A push calls wake_ when a
 * delivery may start; take then gives out the whole queue, delivery_items joins it into one array,
 * and delivered frees the slot and wakes again if more is waiting. With kDeliveriesInFlight
 * batches out, new items gather for the next one. Credits are kept per channel beside the queue.
 */
#include "desktop/outbox.hpp"

#include "base/raw_json.hpp"

#include <utility>

namespace brackmoor::desktop {

bool Outbox::push(std::string item) {
  std::unique_lock lock(m_);
  if (closed_) return false;
  queued_.items.push_back(std::move(item));
  wake_if_queued(lock);
  return true;
}

bool Outbox::push_bytes(std::uint64_t channel, std::span<const std::uint8_t> bytes) {
  // Built by hand: a terminal's output is the hot path and base64 needs no escaping. Each message
  // carries its own short base64 text: the page's script parser takes many short literals much
  // faster than one long one.
  std::string item = "{\"k\":\"channel\",\"id\":" + std::to_string(channel) + ",\"b64\":\"";
  item += base64_encode(bytes);
  item += "\"}";
  return push(std::move(item));
}

// Needs the lock held and may return with it released. wake_ runs unlocked so that it can call
// back into the outbox, and wake_pending_ makes a burst of pushes cause one wake.
void Outbox::wake_if_queued(std::unique_lock<std::mutex>& lock) {
  if (wake_pending_ || in_flight_ >= kDeliveriesInFlight || queued_.empty()) return;
  wake_pending_ = true;
  lock.unlock();
  wake_();
}

Delivery Outbox::take() {
  std::lock_guard lock(m_);
  // Cleared even when nothing is handed out, or no later push could wake again. An empty result
  // takes no slot.
  wake_pending_ = false;
  if (in_flight_ >= kDeliveriesInFlight || queued_.empty()) return {};
  ++in_flight_;
  return std::exchange(queued_, Delivery{});
}

void Outbox::delivered() {
  std::unique_lock lock(m_);
  if (in_flight_ > 0) --in_flight_;
  wake_if_queued(lock);
}

void Outbox::close() {
  std::vector<std::shared_ptr<ByteCredit>> credits;
  {
    std::lock_guard lock(m_);
    closed_ = true;
    queued_ = {};
    for (auto& [id, weak] : credits_)
      if (auto c = weak.lock()) credits.push_back(std::move(c));
    credits_.clear();
  }
  // Closed outside the lock, because closing a credit resumes its waiters.
  for (auto& c : credits) c->close();
}

bool Outbox::closed() const {
  std::lock_guard lock(m_);
  return closed_;
}

std::shared_ptr<ByteCredit> Outbox::credit(std::uint64_t channel) {
  std::lock_guard lock(m_);
  // The map holds weak references, so a credit lives as long as its users; entries left behind are
  // swept here.
  std::erase_if(credits_, [](const auto& entry) { return entry.second.expired(); });
  if (auto it = credits_.find(channel); it != credits_.end()) return it->second.lock();
  auto made = std::make_shared<ByteCredit>();
  // A credit asked for after closing starts closed, so its waiters get false at once.
  if (closed_)
    made->close();
  else
    credits_[channel] = made;
  return made;
}

void Outbox::ack(std::uint64_t channel, std::uint64_t n) {
  std::shared_ptr<ByteCredit> credit;
  {
    std::lock_guard lock(m_);
    if (auto it = credits_.find(channel); it != credits_.end()) credit = it->second.lock();
  }
  if (credit) credit->ack(n);
}

// Escapes everything outside ASCII and replaces invalid UTF-8, where the default would throw.
std::string dump_json(const json& value) { return value.dump(-1, ' ', true, json::error_handler_t::replace); }


std::string answer_item(std::uint64_t call_id, outcome<json> result) {
  json item = {{"k", "answer"}, {"id", call_id}, {"ok", result.ok()}};
  if (result.ok())
    item["value"] = std::move(result).value();  // moved: a listing's text is not copied
  else
    item["error"] = result.error();
  return dump_with_raw(item, true);
}

std::string channel_json_item(std::uint64_t channel_id, const json& message) {
  return dump_json(json{{"k", "channel"}, {"id", channel_id}, {"json", message}});
}

std::string event_item(std::string_view event, const json& payload) {
  return dump_json(json{{"k", "event"}, {"event", event}, {"payload", payload}});
}

std::string delivery_items(const Delivery& delivery) {
  // Two brackets plus a comma per item: lengths 10 and 20 reserve 34 and use 33.
  std::size_t size = 2;
  for (const auto& i : delivery.items) size += i.size() + 1;
  std::string out;
  out.reserve(size);
  out += '[';
  for (std::size_t i = 0; i < delivery.items.size(); ++i) {
    if (i) out += ',';
    out += delivery.items[i];
  }
  out += ']';
  return out;
}

ChannelResolver page_channel_resolver(std::shared_ptr<Outbox> outbox) {
  return [outbox = std::move(outbox)](const json& v) -> std::shared_ptr<Channel> {
    // Accepts exactly one key, as in {"__channel__": 7}; an extra key or a negative id gives null.
    if (!v.is_object() || v.size() != 1 || !v.contains("__channel__")) return nullptr;
    const json& id = v["__channel__"];
    if (!id.is_number_integer() || id.get<std::int64_t>() < 0) return nullptr;
    return std::make_shared<PageChannel>(outbox, id.get<std::uint64_t>());
  };
}

}  // namespace brackmoor::desktop
