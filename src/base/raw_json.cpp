#include "base/raw_json.hpp"

namespace brackmoor {

json raw_json(std::vector<std::uint8_t> text) { return json::binary(std::move(text), kRawJsonSubtype); }

bool is_raw_json(const json& value) {
  return value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == kRawJsonSubtype;
}

namespace {

bool holds_raw(const json& value) {
  if (is_raw_json(value)) return true;
  if (value.is_structured())
    for (const auto& v : value)
      if (holds_raw(v)) return true;
  return false;
}

void dump_into(std::string& out, const json& value) {
  if (is_raw_json(value)) {
    const auto& bytes = value.get_binary();
    out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  } else if (!holds_raw(value)) {
    out += value.dump(-1, ' ', false, json::error_handler_t::replace);
  } else if (value.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [key, v] : value.items()) {
      if (!first) out += ',';
      first = false;
      out += json(key).dump(-1, ' ', false, json::error_handler_t::replace);
      out += ':';
      dump_into(out, v);
    }
    out += '}';
  } else {
    out += '[';
    bool first = true;
    for (const auto& v : value) {
      if (!first) out += ',';
      first = false;
      dump_into(out, v);
    }
    out += ']';
  }
}

}  // namespace

std::string dump_with_raw(const json& value) {
  std::string out;
  if (is_raw_json(value)) out.reserve(value.get_binary().size() + 64);
  dump_into(out, value);
  return out;
}

json expand_raw(json value) {
  if (is_raw_json(value)) return json::parse(value.get_binary().begin(), value.get_binary().end());
  if (value.is_structured())
    for (auto& v : value) v = expand_raw(std::move(v));
  return value;
}

}  // namespace brackmoor
