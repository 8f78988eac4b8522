/*
 * Wraps finished JSON text in a binary json value marked by its subtype, and writes such values
 * out without parsing them. The writer walks the tree recursively: a raw value is spliced in, a
 * subtree without one goes to the library's dump in one call, and only the containers on the way
 * to a raw value are written by hand. Expanding parses each raw text back into a tree.
 */
#include "base/raw_json.hpp"

#include <cstdint>

namespace brackmoor {

json raw_json(std::vector<std::uint8_t> text) { return json::binary(std::move(text), kRawJsonSubtype); }

bool is_raw_json(const json& value) {
  return value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == kRawJsonSubtype;
}

void append_ascii_json(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  auto escape = [&out](std::uint32_t unit) {
    char e[6] = {'\\', 'u', kHex[(unit >> 12) & 0xF], kHex[(unit >> 8) & 0xF], kHex[(unit >> 4) & 0xF], kHex[unit & 0xF]};
    out.append(e, sizeof e);
  };
  auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  std::size_t i = 0;
  while (i < text.size()) {
    // The ASCII run up to the next byte beyond it, in one piece.
    std::size_t run = i;
    while (run < text.size() && byte(run) < 0x80) ++run;
    out.append(text.data() + i, run - i);
    i = run;
    if (i == text.size()) break;
    unsigned char c = byte(i);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07;
    // A length of 0 means that no lead byte matched; a sequence cut off by the end of the text is
    // invalid too.
    bool valid = len > 0 && i + len <= text.size();
    for (std::size_t k = 1; valid && k < len; ++k) {
      valid = (byte(i + k) & 0xC0) == 0x80;
      cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // Overlong forms and surrogates pass the bit checks above: E0 80 80 decodes to 0 and is
    // refused here.
    valid = valid && !(len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) &&
            !(len == 4 && (cp < 0x10000 || cp > 0x10FFFF));
    if (!valid) {
      escape(0xFFFD);
      // Only one byte is skipped, so E2 82 followed by a letter gives two U+FFFD and keeps the
      // letter.
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      escape(0xD800 + (cp >> 10));
      escape(0xDC00 + (cp & 0x3FF));
    } else {
      escape(cp);
    }
    i += len;
  }
}

namespace {

bool holds_raw(const json& value) {
  if (is_raw_json(value)) return true;
  if (value.is_structured())
    for (const auto& v : value)
      if (holds_raw(v)) return true;
  return false;
}

void dump_into(std::string& out, const json& value, bool ascii) {
  if (is_raw_json(value)) {
    const auto& bytes = value.get_binary();
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (ascii)
      append_ascii_json(out, text);
    else
      out.append(text);
  } else if (!holds_raw(value)) {
    // The replace handler matters: the strict default throws on invalid UTF-8.
    out += value.dump(-1, ' ', ascii, json::error_handler_t::replace);
  } else if (value.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [key, v] : value.items()) {
      if (!first) out += ',';
      first = false;
      // The key goes through dump as a string value, which quotes and escapes it.
      out += json(key).dump(-1, ' ', ascii, json::error_handler_t::replace);
      out += ':';
      dump_into(out, v, ascii);
    }
    out += '}';
  } else {
    // Only an array gets here: a scalar holds no raw value and was dumped above.
    out += '[';
    bool first = true;
    for (const auto& v : value) {
      if (!first) out += ',';
      first = false;
      dump_into(out, v, ascii);
    }
    out += ']';
  }
}

}  // namespace

std::string dump_with_raw(const json& value, bool ascii) {
  std::string out;
  // A listing's text, with room for escapes (six bytes for the two or three of a letter beyond ASCII).
  if (is_raw_json(value)) out.reserve(value.get_binary().size() * (ascii ? 5 : 4) / 4 + 64);
  dump_into(out, value, ascii);
  return out;
}

json expand_raw(json value) {
  // The parser throws if the raw text is not valid JSON.
  if (is_raw_json(value)) return json::parse(value.get_binary().begin(), value.get_binary().end());
  if (value.is_structured())
    for (auto& v : value) v = expand_raw(std::move(v));
  return value;
}

}  // namespace brackmoor
