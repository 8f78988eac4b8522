/*
 * Converts bytes to Base64 text and back, three bytes to four characters, by shifting them through
 * a small integer. Encoding sizes its output up front and overwrites a buffer already full of "=",
 * so padding is whatever is left untouched. Decoding first strips line breaks and padding, then
 * collects six bits per character and gives up on the first one outside the alphabet.
 */
#include "base/base64.hpp"

namespace brackmoor {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  // Written through a pointer into a buffer of the final size: a terminal's whole output passes here.
  std::string out((bytes.size() + 2) / 3 * 4, '=');
  char* o = out.data();
  const std::uint8_t* in = bytes.data();
  std::size_t i = 0;
  // Written as i + 2 < size because size - 2 is unsigned and would wrap for inputs of 0 or 1 byte.
  for (; i + 2 < bytes.size(); i += 3) {
    std::uint32_t v = (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8) | in[i + 2];
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = kAlphabet[v & 63];
  }
  // One or two bytes remain. The single byte 0x66 gives sextets 25 and 32, so "Zg" is written and
  // the prefilled "==" stays.
  if (std::size_t rest = bytes.size() - i; rest) {
    std::uint32_t v = std::uint32_t(in[i]) << 16;
    if (rest == 2) v |= std::uint32_t(in[i + 1]) << 8;
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    if (rest == 2) *o++ = kAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  for (char c : text)
    if (c != '\r' && c != '\n') clean.push_back(c);
  // Padding only at the end, at most two, and only where it completes a group of four.
  std::size_t padding = 0;
  // Stopping at two leaves a third "=" in the text, where sextet rejects it.
  while (!clean.empty() && clean.back() == '=' && padding < 2) {
    clean.pop_back();
    ++padding;
  }
  if (padding && (clean.size() + padding) % 4 != 0) return std::nullopt;
  // One leftover character carries six bits, too few for a byte.
  if (clean.size() % 4 == 1) return std::nullopt;

  std::vector<std::uint8_t> out;
  out.reserve(clean.size() / 4 * 3 + 2);
  std::uint32_t bits = 0;
  int held = 0;
  for (char c : clean) {
    int v = sextet(c);
    if (v < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> held));
      // Keeps only the bits not yet written out: 4, 2, then 0 over a group of four characters.
      bits &= (1u << held) - 1;
    }
  }
  return out;
}

}  // namespace brackmoor
