/*
 * Reads JSON by moving one cursor, `i_`, forward over the text; it never backs up. Callers ask for
 * the kind of value they want, and values they do not want go through skip_value, which checks
 * syntax but builds nothing. Faults are thrown with a byte offset taken from the cursor, so how
 * far a method has advanced before it throws decides the column reported. Code that consumes a
 * byte just before an error is therefore doing so for the position as well.
 */
#include "servers/json_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/utf8.hpp"

namespace brackmoor::servers {

namespace {

// Floats are named the way the reader's users are used to: "1.5", "22.0", "1e20".
std::string float_text(double f) {
  // fmt prints 22.0 as "22", 1e20 as "1e+20" and 1e-7 as "1e-07"; the steps below turn these into
  // "22.0", "1e20" and "1e-7".
  std::string s = fmt::format("{}", f);
  if (!std::isfinite(f)) return s;
  auto e = s.find('e');
  if (e == std::string::npos) {
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
  }
  std::string mantissa = s.substr(0, e), exponent = s.substr(e + 1);
  bool negative = !exponent.empty() && exponent[0] == '-';
  if (!exponent.empty() && (exponent[0] == '-' || exponent[0] == '+')) exponent.erase(0, 1);
  // Drops leading zeros but keeps the last digit, so "00" becomes "0".
  exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
  return mantissa + "e" + (negative ? "-" : "") + exponent;
}

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Encodes one code point; 0x20AC takes the three-byte branch and gives E2 82 AC. Surrogates are
// not checked for here, as escape() has already combined or refused them.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Whether an out-of-range number is too large (rather than too small) for a double.
bool overflows(std::string_view text) {
  long exponent = 0;
  auto e = text.find_first_of("eE");
  if (e != std::string_view::npos) {
    std::string_view exp = text.substr(e + 1);
    bool neg = !exp.empty() && exp[0] == '-';
    if (!exp.empty() && (exp[0] == '-' || exp[0] == '+')) exp.remove_prefix(1);
    // Capped at a billion, so a very long exponent stops growing and still compares as huge.
    for (char ch : exp) exponent = std::min<long>(exponent * 10 + (ch - '0'), 1'000'000'000L);
    if (neg) exponent = -exponent;
  }
  std::string_view mantissa = text.substr(0, e);
  auto dot = mantissa.find('.');
  auto first = mantissa.find_first_of("123456789");
  if (first == std::string_view::npos) return false;
  // The power of ten just above the mantissa: "123.4" gives 3 and "0.001" gives -2. With the
  // exponent added, "1e400" comes to 401, too large, and "1e-400" to -399, too small.
  long magnitude = dot == std::string_view::npos || first < dot ? static_cast<long>(std::min(dot, mantissa.size()) - first)
                                                                 : -static_cast<long>(first - dot - 1);
  return magnitude + exponent > 0;
}

}  // namespace

std::string invalid_type(std::string_view what, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", what, expected);
}

std::string StrictJsonReader::describe(const Number& n) {
  switch (n.kind) {
    case Number::unsigned_int: return fmt::format("integer `{}`", n.u);
    case Number::signed_int: return fmt::format("integer `{}`", n.i);
    case Number::floating: return fmt::format("floating point `{}`", float_text(n.f));
  }
  return "number";
}

// Rescans from the start, which is affordable because it runs only for a fault. The byte at
// `index` is not read, so `index` may equal the length of the text.
std::string StrictJsonReader::position_text(std::string_view s, std::size_t index) {
  std::size_t line_start = 0, line = 1;
  for (std::size_t k = 0; k < index; ++k)
    if (s[k] == '\n') {
      ++line;
      line_start = k + 1;
    }
  return fmt::format(" at line {} column {}", line, index - line_start);
}

// `i_` counts the bytes consumed, so used as an offset it puts the last consumed byte at its
// column counted from 1.
[[noreturn]] void StrictJsonReader::error(std::string message) const { throw JsonFault{std::move(message), i_}; }

[[noreturn]] void StrictJsonReader::peek_error(std::string message) const {
  throw JsonFault{std::move(message), std::min(s_.size(), i_ + 1)};
}

int StrictJsonReader::skip_ws() {
  while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\t' || s_[i_] == '\r')) ++i_;
  return peek();
}

void StrictJsonReader::end() {
  if (skip_ws() >= 0) peek_error("trailing characters");
}

// Any other byte is left in place without a fault, for the caller to deal with.
void StrictJsonReader::close_object() {
  if (skip_ws() == '}') ++i_;
}

void StrictJsonReader::colon() {
  int c = skip_ws();
  if (c < 0) peek_error("EOF while parsing an object");
  if (c != ':') peek_error("expected `:`");
  ++i_;
}

std::string StrictJsonReader::string_value() {
  int c = skip_ws();
  if (c < 0) peek_error("EOF while parsing a value");
  if (c != '"') invalid_type_here("a string");
  ++i_;
  return string_body(true);
}

std::optional<std::string> StrictJsonReader::optional_string_value() {
  // An 'n' can only begin null, so "nope" fails inside ident() rather than as a wrong kind.
  if (skip_ws() == 'n') {
    ++i_;
    ident("ull");
    return std::nullopt;
  }
  return string_value();
}

std::uint16_t StrictJsonReader::u16_value() {
  int c = skip_ws();
  if (c < 0) peek_error("EOF while parsing a value");
  if (c != '-' && !is_digit(c)) invalid_type_here("u16");
  Number n = number();
  // Even a whole float such as 22.0 is the wrong kind, while 70000 and -1 are the right kind with
  // a bad value.
  if (n.kind == Number::floating) error(invalid_type(describe(n), "u16"));
  // The kind has to be tested as well, because a signed number leaves `u` at 0 and would pass as
  // port 0.
  if (n.kind == Number::signed_int || n.u > 0xFFFF)
    error(fmt::format("invalid value: {}, expected u16", describe(n)));
  return static_cast<std::uint16_t>(n.u);
}

// A value of the wrong kind where `expected` was wanted: read it far enough to name it.
[[noreturn]] void StrictJsonReader::invalid_type_here(std::string_view expected) {
  // Scalars are read to their end first, so a malformed one reports its own syntax fault and a
  // sound one reports the position where it ends. Lists and objects are named from their opening
  // byte without being read. No case falls through, since error() does not return.
  switch (peek()) {
    case 'n': ++i_; ident("ull"); error(invalid_type("null", expected));
    case 't': ++i_; ident("rue"); error(invalid_type("boolean `true`", expected));
    case 'f': ++i_; ident("alse"); error(invalid_type("boolean `false`", expected));
    case '"': {
      ++i_;
      std::string text = string_body(true);
      // Dumping through nlohmann quotes the text and escapes it again, which keeps line feeds and
      // quotes readable in the message.
      error(invalid_type("string " + nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), expected));
    }
    case '[': error(invalid_type("sequence", expected));
    case '{': error(invalid_type("map", expected));
    default:
      if (peek() == '-' || is_digit(peek())) error(invalid_type(describe(number()), expected));
      peek_error("expected value");
  }
}

// Matches the rest of null, true or false; the caller has consumed the first letter. It does not
// look past the word, so "nullx" fails at whatever reads the next byte.
void StrictJsonReader::ident(std::string_view rest) {
  for (char expected : rest) {
    int c = next();
    if (c < 0) error("EOF while parsing a value");
    if (c != static_cast<unsigned char>(expected)) error("expected ident");
  }
}

// A JSON number starting at the current byte ('-' or a digit). `skipping` reads an ignored value,
// whose faults at the end of the text are named as a bad number rather than as the end.
StrictJsonReader::Number StrictJsonReader::number(bool skipping) {
  const std::size_t start = i_;
  const char* eof_message = skipping ? "invalid number" : "EOF while parsing a value";
  bool negative = peek() == '-';
  if (negative) ++i_;
  int c = next();
  if (c < 0) error(eof_message);
  if (c == '0') {
    // A leading zero must stand alone: "0.5" is fine, "01" is refused.
    if (is_digit(peek())) peek_error("invalid number");
  } else if (c >= '1' && c <= '9') {
    while (is_digit(peek())) ++i_;
  } else {
    error("invalid number");
  }
  // Marks the end of the integer digits, so that they can be converted without the sign, fraction
  // or exponent.
  const std::size_t int_end = i_;
  bool is_float = false;
  if (peek() == '.') {
    ++i_;
    if (!is_digit(peek())) {
      if (peek() < 0) peek_error(eof_message);
      peek_error("invalid number");
    }
    while (is_digit(peek())) ++i_;
    is_float = true;
  }
  if (peek() == 'e' || peek() == 'E') {
    ++i_;
    if (peek() == '+' || peek() == '-') ++i_;
    c = next();
    if (c < 0) error(eof_message);
    if (!is_digit(c)) error("invalid number");
    while (is_digit(peek())) ++i_;
    is_float = true;
  }
  Number n{Number::unsigned_int};
  // The syntax has been checked in full, but a skipped number is neither converted nor tested for
  // range; the kind returned here means nothing.
  if (skipping) return n;

  std::string_view digits = s_.substr(start + (negative ? 1 : 0), int_end - start - (negative ? 1 : 0));
  if (!is_float) {
    std::uint64_t u = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), u);
    // An integer too big for 64 bits is not a fault: it drops to the float conversion below.
    if (ec == std::errc()) {
      if (!negative) return Number{Number::unsigned_int, u};
      // -0 and values below the signed range are floats, as in the usual readers.
      if (u != 0 && u <= (std::uint64_t{1} << 63))
        return Number{Number::signed_int, 0, static_cast<std::int64_t>(0 - u)};
    }
  }
  std::string_view text = s_.substr(start, i_ - start);
  double f = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), f);
  // from_chars gives the same error for too large and too small and leaves `f` alone, so the text
  // itself decides. "1e400" is refused, while "1e-400" becomes zero with its sign kept.
  if (ec == std::errc::result_out_of_range) {
    if (overflows(text)) error("number out of range");
    f = negative ? -0.0 : 0.0;
  }
  return Number{Number::floating, 0, 0, f};
}

// The body of a string whose opening quote has been consumed, up to and including its closing quote.
// `decode` builds the text and checks it; without it the string is only stepped over.
std::string StrictJsonReader::string_body(bool decode) {
  std::string out;
  for (;;) {
    int c = peek();
    if (c < 0) error("EOF while parsing a string");
    if (c == '"') {
      ++i_;
      // Checked once over the whole text, as a character's bytes arrive one by one; the fault is
      // therefore placed at the closing quote. When only stepping over, the returned text is
      // incomplete and must not be used.
      if (decode && !valid_utf8(out)) error("invalid unicode code point");
      return out;
    }
    if (c == '\\') {
      ++i_;
      escape(out, decode);
      continue;
    }
    if (c < 0x20) {
      // Consuming the byte moves the reported column onto it; in a skipped string the report stays
      // one column earlier.
      if (decode) ++i_;
      error("control character (\\u0000-\\u001F) found while parsing a string");
    }
    ++i_;
    if (decode) out += static_cast<char>(c);
  }
}

// The backslash is already consumed. In both modes an unknown escape or a bad hex digit is a
// fault, but surrogate pairing is checked only when decoding.
void StrictJsonReader::escape(std::string& out, bool decode) {
  int c = next();
  if (c < 0) error("EOF while parsing a string");
  switch (c) {
    case '"': out += '"'; return;
    case '\\': out += '\\'; return;
    case '/': out += '/'; return;
    case 'b': out += '\b'; return;
    case 'f': out += '\f'; return;
    case 'n': out += '\n'; return;
    case 'r': out += '\r'; return;
    case 't': out += '\t'; return;
    case 'u': break;
    default: error("invalid escape");
  }
  std::uint32_t cp = hex4();
  if (!decode) return;
  if (cp >= 0xDC00 && cp <= 0xDFFF) error("lone leading surrogate in hex escape");
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    // The `||` fixes the order: the backslash is read first, then the 'u'.
    if (next() != '\\' || next() != 'u') error("unexpected end of hex escape");
    std::uint32_t low = hex4();
    if (low < 0xDC00 || low > 0xDFFF) error("lone leading surrogate in hex escape");
    // Each half carries ten bits above 0x10000: D83D and DE00 give 0x10000 + 0xF400 + 0x200, which
    // is 0x1F600.
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
  }
  append_utf8(out, cp);
}

// Takes exactly four digits in either case, high digit first: "00e9" gives 14 * 16 + 9 = 233.
// Later digits belong to the string.
std::uint32_t StrictJsonReader::hex4() {
  std::uint32_t v = 0;
  for (int k = 0; k < 4; ++k) {
    int c = next();
    if (c < 0) error("EOF while parsing a string");
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) error("invalid escape");
    v = v * 16 + static_cast<std::uint32_t>(d);
  }
  return v;
}

// Steps over one value of a key we do not keep. Iterative, so deep nesting cannot exhaust the stack.
void StrictJsonReader::skip_value() {
  // Takes the place of the call stack: the outer loop reads one value, the inner one closes what
  // that value completes. For [[1],2], the 1 is followed by a ']' that pops the inner list, then a
  // comma in the outer list sends control back to read 2.
  std::vector<char> open;  // the enclosing '[' or '{' of the value being read
  for (;;) {
    int c = skip_ws();
    if (c < 0) peek_error("EOF while parsing a value");
    switch (c) {
      case 'n': ++i_; ident("ull"); break;
      case 't': ++i_; ident("rue"); break;
      case 'f': ++i_; ident("alse"); break;
      case '"': ++i_; string_body(false); break;
      case '[':
      case '{':
        ++i_;
        open.push_back(static_cast<char>(c));
        // An empty container is complete at once, so it is popped and treated like a finished
        // scalar. This is the only place where a closing byte may follow an opening one.
        if (skip_ws() == (c == '[' ? ']' : '}')) {
          ++i_;
          open.pop_back();
          break;
        }
        if (c == '{') member_key();
        // Goes back to read the first element, or the first member's value now that its key and
        // colon are consumed.
        continue;
      default:
        if (c == '-' || is_digit(c)) {
          number(true);
          break;
        }
        peek_error("expected value");
    }
    // A value is complete: close every container that ends here, or move to its next member.
    for (;;) {
      if (open.empty()) return;
      char frame = open.back();
      c = skip_ws();
      if (c < 0) peek_error(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
      if (c == (frame == '[' ? ']' : '}')) {
        ++i_;
        open.pop_back();
        // The closed container is itself a finished value, so its parent is examined next.
        continue;
      }
      if (c != ',') peek_error(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
      ++i_;
      // After a comma another member must follow: {"a":1,} fails here on the missing key, and [1,]
      // fails when the outer loop meets ']' where a value should start.
      if (frame == '{') member_key();
      break;
    }
  }
}

// Inside an object being stepped over: the next key and its colon.
void StrictJsonReader::member_key() {
  int c = skip_ws();
  if (c < 0) peek_error("EOF while parsing an object");
  if (c != '"') peek_error("key must be a string");
  ++i_;
  // The key is checked for syntax only and then dropped, so repeated keys inside a skipped value
  // go unnoticed.
  string_body(false);
  colon();
}

}  // namespace brackmoor::servers
