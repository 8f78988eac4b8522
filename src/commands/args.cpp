/*
 * Reads typed arguments out of a command's JSON payload. Each reader looks up its key, checks the
 * type and answers the value or a failure that names the key and the command. The two readers of
 * integers share one range check, and their failures tell an integer out of range from a value of
 * another type. Reading leaves the payload unchanged, so the order of the reads does not matter.
 */
#include "commands/args.hpp"

#include <fmt/format.h>

namespace brackmoor {

// Strings go through dump, so they appear quoted and escaped. Arrays and objects are only named,
// which keeps a large one out of the message.
std::string describe_json(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case json::value_t::number_float: return fmt::format("floating point `{}`", v.get<double>());
    case json::value_t::string: return fmt::format("string {}", v.dump());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

namespace {

std::string invalid_type(const json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json(v), expected);
}

// An integer (signed or unsigned in the reader's terms) within 0..max; floats never qualify.
std::optional<std::uint64_t> small_unsigned(const json& v, std::uint64_t max) {
  // The unsigned case comes first because is_number_integer is true for unsigned values too, and
  // one above the int64 range would turn negative in the signed read.
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    return n <= max ? std::optional(n) : std::nullopt;
  }
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    return n >= 0 && static_cast<std::uint64_t>(n) <= max ? std::optional(static_cast<std::uint64_t>(n)) : std::nullopt;
  }
  return std::nullopt;
}

std::string missing(std::string_view key) { return fmt::format("missing field `{}`", key); }

}  // namespace

failure Args::error(std::string_view key, std::string_view description) const {
  return fail(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, description));
}

const json* Args::find(std::string_view key) const {
  // A payload that is not an object has no keys, so each lookup finds nothing. The pointer leads
  // into payload_ and is valid only as long as that is; a key set to null gives a pointer to a
  // null value, not nullptr.
  if (!payload_.is_object()) return nullptr;
  auto it = payload_.find(key);
  return it == payload_.end() ? nullptr : &*it;
}

outcome<json> Args::value(std::string_view key) const {
  const json* v = find(key);
  if (!v) return error(key, missing(key));
  // A key set to null counts as present and is answered as null.
  return *v;
}

outcome<std::string> Args::text(std::string_view key) const {
  const json* v = find(key);
  if (!v) return error(key, missing(key));
  if (!v->is_string()) return error(key, invalid_type(*v, "a string"));
  return v->get<std::string>();
}

outcome<std::optional<std::string>> Args::optional_text(std::string_view key) const {
  const json* v = find(key);
  if (!v || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return error(key, invalid_type(*v, "a string"));
  return std::optional<std::string>{v->get<std::string>()};
}

outcome<std::uint32_t> Args::u32(std::string_view key) const {
  const json* v = find(key);
  if (!v) return error(key, missing(key));
  auto n = small_unsigned(*v, 0xFFFFFFFFull);
  if (n) return static_cast<std::uint32_t>(*n);
  // An integer gets here only when it is out of range: -1 gives "invalid value: integer `-1`,
  // expected u32", while 1.5 goes on to the "invalid type" message below.
  if (v->is_number_integer()) return error(key, fmt::format("invalid value: {}, expected u32", describe_json(*v)));
  return error(key, invalid_type(*v, "u32"));
}

outcome<bool> Args::boolean(std::string_view key) const {
  const json* v = find(key);
  if (!v) return error(key, missing(key));
  if (!v->is_boolean()) return error(key, invalid_type(*v, "a boolean"));
  return v->get<bool>();
}

outcome<std::vector<std::string>> Args::texts(std::string_view key) const {
  const json* v = find(key);
  if (!v) return error(key, missing(key));
  if (!v->is_array()) return error(key, invalid_type(*v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const auto& item : *v) {
    // One item of another type fails the whole list, and the message describes that item; an empty
    // array gives an empty list.
    if (!item.is_string()) return error(key, invalid_type(item, "a string"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

outcome<std::vector<std::uint8_t>> Args::bytes(std::string_view key) const {
  const json* v = find(key);
  if (!v) return error(key, missing(key));
  if (!v->is_array()) return error(key, invalid_type(*v, "a sequence"));
  std::vector<std::uint8_t> out;
  out.reserve(v->size());
  for (const auto& item : *v) {
    // Each item must be an integer in 0..255. An item of 300 ends the read with "invalid value:
    // integer `300`, expected u8", and the bytes gathered so far are dropped.
    if (auto n = small_unsigned(item, 255)) {
      out.push_back(static_cast<std::uint8_t>(*n));
      continue;
    }
    if (item.is_number_integer())
      return error(key, fmt::format("invalid value: {}, expected u8", describe_json(item)));
    return error(key, invalid_type(item, "u8"));
  }
  return out;
}

outcome<std::shared_ptr<Channel>> Args::channel(std::string_view key) const {
  const json* v = find(key);
  if (!v) return error(key, missing(key));
  // Without a resolver no value can name a channel, so the argument fails just as one that the
  // resolver answers with null.
  auto ch = channels_ ? channels_(*v) : nullptr;
  if (!ch) return error(key, invalid_type(*v, "a channel"));
  return ch;
}

}  // namespace brackmoor
