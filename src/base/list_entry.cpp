/*
 * Builds a folder listing directly as JSON text. The constructor writes the opening of the object,
 * each add appends one entry, and take_text closes the object with the backend name and hands the
 * bytes over. Between those calls the text is deliberately unfinished, so entries() has to close a
 * copy before it can parse it.
 */
#include "base/list_entry.hpp"

#include <fmt/format.h>

#include "base/utf8.hpp"

namespace brackmoor {

namespace {

void append(std::vector<std::uint8_t>& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// `text` as a JSON string; bytes that are not UTF-8 are shown as U+FFFD.
void append_string(std::vector<std::uint8_t>& out, std::string_view text) {
  // The recursion ends after one step provided utf8_lossy returns text that valid_utf8 accepts.
  if (!valid_utf8(text)) {
    std::string fixed = utf8_lossy(text);
    append_string(out, fixed);
    return;
  }
  out.push_back('"');
  for (char c : text) {
    // Compared as unsigned, since bytes of a multi-byte character would be negative in a signed
    // char and pass for control characters.
    auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(u);
    } else if (u < 0x20) {
      append(out, fmt::format("\\u{:04x}", u));
    } else {
      out.push_back(u);
    }
  }
  out.push_back('"');
}

std::size_t string_room(std::string_view text) { return text.size() * 6 + 2; }

}  // namespace

DirListing::DirListing(std::string path, std::string backend) : path_(std::move(path)), backend_(std::move(backend)) {
  append(text_, "{\"path\":");
  append_string(text_, path_);
  append(text_, ",\"entries\":[");
}

bool DirListing::add(const ListEntry& e, std::size_t limit) {
  // The most the entry can take, so the text never passes the limit: escapes and numbers at their longest.
  std::size_t most = 120 + string_room(e.name) + string_room(e.kind) + string_room(e.perms) + string_room(e.owner) +
                     string_room(e.group) + backend_.size();
  // The 120 covers 62 bytes of keys and punctuation, two numbers of up to 20 characters each, and
  // the 15 bytes that take_text adds around the backend name.
  if (text_.size() + most > limit) return false;
  if (count_ > 0) text_.push_back(',');
  append(text_, "{\"name\":");
  append_string(text_, e.name);
  append(text_, ",\"kind\":");
  append_string(text_, e.kind);
  append(text_, fmt::format(",\"size\":{},\"mtime\":{},\"perms\":", e.size, e.mtime));
  append_string(text_, e.perms);
  append(text_, ",\"owner\":");
  append_string(text_, e.owner);
  append(text_, ",\"group\":");
  append_string(text_, e.group);
  text_.push_back('}');
  ++count_;
  return true;
}

// Call this last: only the constructor writes the object's opening, so entries added afterwards
// would have none.
std::vector<std::uint8_t> DirListing::take_text() {
  std::vector<std::uint8_t> out = std::move(text_);
  append(out, "],\"backend\":");
  append_string(out, backend_);
  out.push_back('}');
  text_.clear();
  count_ = 0;
  return out;
}

std::vector<ListEntry> DirListing::entries() const {
  std::vector<std::uint8_t> text = text_;
  append(text, "]}");
  auto parsed = nlohmann::json::parse(text.begin(), text.end());
  std::vector<ListEntry> out;
  // Fields are looked up by key, and a missing one throws.
  for (const auto& j : parsed.at("entries"))
    out.push_back({j.at("name"), j.at("kind"), j.at("size"), j.at("mtime"), j.at("perms"), j.at("owner"), j.at("group")});
  return out;
}

}  // namespace brackmoor
