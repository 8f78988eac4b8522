// A JSON value carried as its text inside a json: a large answer (a folder listing) is written as
// text once, and the answer to the page splices it in, instead of building a tree of values and
// writing that out again. It rides as a binary value of its own subtype, which no command answers
// otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/host.hpp"

namespace brackmoor {

inline constexpr std::uint64_t kRawJsonSubtype = 0x4a;

// `text` must be one complete JSON value.
json raw_json(std::vector<std::uint8_t> text);
bool is_raw_json(const json& value);
// Writes `value` as compact JSON text (invalid UTF-8 replaced), raw values spliced in as they are.
std::string dump_with_raw(const json& value);
// `value` with every raw value parsed into a tree (for tests and the command-line twin).
json expand_raw(json value);

}  // namespace brackmoor
