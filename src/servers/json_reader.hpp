// A strict JSON reader that a typed reader builds on, one value at a time, as it walks the text from
// the start. Ours rather than nlohmann's because servers.json must refuse duplicate keys and name the
// line and column of every fault, also of a value of the wrong kind, and the first fault met (of
// syntax or of kind) must be the one reported.
//
// Faults are thrown as `JsonFault` inside a read and turned into an outcome by `read_json`; they never
// leave a read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/outcome.hpp"

namespace brackmoor::servers {

// A fault and the byte offset whose line and column it reports.
struct JsonFault {
  std::string message;
  std::size_t index;
};

class StrictJsonReader {
 public:
  explicit StrictJsonReader(std::string_view text) : s_(text) {}

  // " at line L column C" of a byte offset: lines count from 1, columns from 0.
  static std::string position_text(std::string_view text, std::size_t index);

  // Reports a fault at the last byte consumed (`error`) or at the byte looked at next (`peek_error`).
  [[noreturn]] void error(std::string message) const;
  [[noreturn]] void peek_error(std::string message) const;

  // The next byte without consuming it, or -1 at the end.
  int peek() const { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : -1; }
  int next() { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_++]) : -1; }
  void consume() { ++i_; }
  // Steps over white space and answers the next byte, or -1 at the end.
  int skip_ws();
  // Only white space may follow.
  void end();

  // The colon after a key.
  void colon();
  // Consumes an object's closing brace when it is next.
  void close_object();
  // The body of a string whose opening quote has been consumed, up to and including its closing
  // quote. `decode` builds the text and checks it is UTF-8; without it the string is only stepped over.
  std::string string_body(bool decode);

  // Typed values: the wrong kind is refused with "invalid type: {what}, expected {expected}".
  std::string string_value();
  std::optional<std::string> optional_string_value();  // a string or null
  std::uint16_t u16_value();
  // A value of the wrong kind where `expected` was wanted: read it far enough to name it.
  [[noreturn]] void invalid_type_here(std::string_view expected);
  // Steps over one well-formed value of any kind. Iterative, so deep nesting cannot exhaust the stack.
  void skip_value();

 private:
  struct Number {
    enum Kind { unsigned_int, signed_int, floating } kind;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
  };
  static std::string describe(const Number& n);
  Number number(bool skipping = false);
  void ident(std::string_view rest);
  void escape(std::string& out, bool decode);
  std::uint32_t hex4();
  void member_key();

  std::string_view s_;
  std::size_t i_ = 0;
};

std::string invalid_type(std::string_view what, std::string_view expected);

// Runs `read` (which reads with a reader over `text` and answers a value) and turns its first fault
// into a message, followed by the fault's line and column when `with_position` holds.
template <class Read>
auto read_json(std::string_view text, bool with_position, Read read) -> outcome<decltype(read(std::declval<StrictJsonReader&>()))> {
  StrictJsonReader reader(text);
  try {
    return read(reader);
  } catch (const JsonFault& f) {
    if (!with_position) return fail(f.message);
    return fail(f.message + StrictJsonReader::position_text(text, f.index));
  }
}

}  // namespace brackmoor::servers
