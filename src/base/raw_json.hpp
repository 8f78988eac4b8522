// A JSON value carried as its text inside a json: a large answer (a folder listing) is written as
// text once, and the answer to the page splices it in, instead of building a tree of values and
// writing that out again. It rides as a binary value of its own subtype, which no command answers
// otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/host.hpp"

namespace brackmoor {

inline constexpr std::uint64_t kRawJsonSubtype = 0x4a;

// `text` must be one complete JSON value.
json raw_json(std::vector<std::uint8_t> text);
bool is_raw_json(const json& value);
// Writes `value` as compact JSON text (invalid UTF-8 replaced), raw values spliced in as they are.
// With `ascii`, every character beyond ASCII is written as a \u escape (a pair beyond U+FFFF), in
// raw values too: the same value, as text a JavaScript engine holds in one byte per character.
std::string dump_with_raw(const json& value, bool ascii = false);
// Appends JSON text (UTF-8; an invalid byte stands for U+FFFD) with every character beyond ASCII
// written as a \u escape. JSON is ASCII outside its strings, so each such character is in a string,
// where its escape means the same.
void append_ascii_json(std::string& out, std::string_view text);
// `value` with every raw value parsed into a tree (for tests and the command-line twin).
json expand_raw(json value);

}  // namespace brackmoor
