#include "desktop/outbox.hpp"

namespace brackmoor::desktop {

bool Outbox::push(std::string item) {
  bool wake = false;
  {
    std::lock_guard lock(m_);
    if (closed_) return false;
    items_.push_back(std::move(item));
    if (!wake_pending_) wake = wake_pending_ = true;
  }
  if (wake) wake_();
  return true;
}

std::vector<std::string> Outbox::take() {
  std::lock_guard lock(m_);
  std::vector<std::string> out(std::make_move_iterator(items_.begin()), std::make_move_iterator(items_.end()));
  items_.clear();
  wake_pending_ = false;
  return out;
}

void Outbox::close() {
  std::lock_guard lock(m_);
  closed_ = true;
  items_.clear();
}

bool Outbox::closed() const {
  std::lock_guard lock(m_);
  return closed_;
}

std::string dump_json(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (std::size_t rest = bytes.size() - i; rest) {
    std::uint32_t v = bytes[i] << 16;
    if (rest == 2) v |= bytes[i + 1] << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string answer_item(std::uint64_t call_id, const outcome<json>& result) {
  json item = {{"k", "answer"}, {"id", call_id}, {"ok", result.ok()}};
  if (result.ok())
    item["value"] = result.value();
  else
    item["error"] = result.error();
  return dump_json(item);
}

std::string channel_json_item(std::uint64_t channel_id, const json& message) {
  return dump_json(json{{"k", "channel"}, {"id", channel_id}, {"json", message}});
}

std::string channel_bytes_item(std::uint64_t channel_id, std::span<const std::uint8_t> bytes) {
  // Built by hand: a terminal's output is the hot path and base64 needs no escaping.
  std::string item = "{\"k\":\"channel\",\"id\":" + std::to_string(channel_id) + ",\"b64\":\"";
  item += base64_encode(bytes);
  item += "\"}";
  return item;
}

std::string event_item(std::string_view event, const json& payload) {
  return dump_json(json{{"k", "event"}, {"event", event}, {"payload", payload}});
}

std::string delivery_script(const std::vector<std::string>& items) {
  std::size_t size = 64;
  for (const auto& i : items) size += i.size() + 1;
  std::string script;
  script.reserve(size);
  script += "window.__BRACKMOOR__.deliver([";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) script += ',';
    script += items[i];
  }
  script += "]);";
  return script;
}

ChannelResolver page_channel_resolver(std::shared_ptr<Outbox> outbox) {
  return [outbox = std::move(outbox)](const json& v) -> std::shared_ptr<Channel> {
    if (!v.is_object() || v.size() != 1 || !v.contains("__channel__")) return nullptr;
    const json& id = v["__channel__"];
    if (!id.is_number_integer() || id.get<std::int64_t>() < 0) return nullptr;
    return std::make_shared<PageChannel>(outbox, id.get<std::uint64_t>());
  };
}

}  // namespace brackmoor::desktop
