/*
 * Speaks both sides of the one-file SCP exchange over a byte stream. Control traffic is read one
 * byte at a time, so nothing past a header's line feed is taken and the file data behind it is
 * still in the stream for copy_chunks. Transfers alternate between sending and awaiting status
 * bytes in a fixed order; a missed or extra one would be taken for file data or for the next
 * status. A failure ends the exchange where it happens.
 */
#include "scp/scp.hpp"
#include "base/utf8.hpp"

#include <array>
#include <charconv>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base/quote.hpp"
#include "base/text.hpp"
#include "ssh/exec.hpp"

namespace brackmoor::scp {

using boost::asio::awaitable;

namespace {

constexpr std::uint8_t kOk = 0x00, kFile = 'C', kDir = 'D', kWarning = 0x01, kError = 0x02;

// None at the end of the stream; the channel's data ends, it does not fail.
awaitable<std::optional<std::uint8_t>> read_byte(ByteStream& stream) {
  std::uint8_t b = 0;
  auto n = co_await stream.read_some(std::span(&b, 1));
  // A read error and the end of the stream look the same to callers, which report both as an
  // unexpected end of file.
  if (!n || *n == 0) co_return std::nullopt;
  co_return b;
}

awaitable<outcome<void>> send_protocol(ByteStream& stream, std::span<const std::uint8_t> bytes) {
  auto sent = co_await stream.write_all(bytes);
  if (!sent) co_return fail("scp: " + sent.error());
  co_return outcome<void>{};
}

awaitable<outcome<void>> send_ok(ByteStream& stream) {
  static constexpr std::array<std::uint8_t, 1> ok{kOk};
  co_return co_await send_protocol(stream, ok);
}

// Call this after a nonzero status byte has been consumed: the rest of the line is the peer's
// message. If the line itself cannot be read, that failure is returned instead.
awaitable<failure> status_failure(ByteStream& stream) {
  auto line = co_await scp_read_line(stream);
  if (!line) co_return std::move(line).take_failure();
  co_return fail("scp: " + trim_unicode_space(*line));
}

// "+"? digits, fitting 64 bits.
std::optional<std::uint64_t> parse_size(std::string_view field) {
  if (!field.empty() && field.front() == '+') field.remove_prefix(1);
  if (field.empty()) return std::nullopt;
  for (char c : field)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), v);
  // Overflow shows in `ec`. "18446744073709551616", one past the 64-bit maximum, is refused rather
  // than wrapped.
  if (ec != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return v;
}

}  // namespace

awaitable<outcome<std::string>> scp_read_line(ByteStream& stream) {
  std::string line;
  for (;;) {
    auto b = co_await read_byte(stream);
    if (!b) co_return fail("scp: unexpected end of file");
    if (*b == '\n') break;
    if (line.size() > kMaxLine) break;
    line.push_back(static_cast<char>(*b));
  }
  co_return utf8_lossy(line);
}

awaitable<outcome<void>> scp_read_ack(ByteStream& stream) {
  auto b = co_await read_byte(stream);
  if (!b) co_return fail("scp: unexpected end of file");
  if (*b == kOk) co_return outcome<void>{};
  // Warnings count as failures too, and the status byte is not part of the message.
  co_return co_await status_failure(stream);
}

awaitable<outcome<void>> scp_receive(ByteStream& stream, ChunkWriter& local, const ProgressFn& progress,
                                     std::uint64_t& total) {
  // The source sends nothing until it gets this first zero byte.
  BM_CO_CHECK(co_await send_ok(stream));
  auto kind = co_await read_byte(stream);
  if (!kind) co_return fail("scp: unexpected end of file");
  if (*kind == kWarning || *kind == kError) co_return co_await status_failure(stream);
  if (*kind == kDir) co_return fail("scp: remote path is a directory");
  if (*kind != kFile) co_return fail(fmt::format("scp: unexpected protocol byte {}", *kind));

  BM_CO_TRY(std::string header, co_await scp_read_line(stream));
  // The 'C' is already consumed, so the header reads like "0644 1234 notes.txt": the mode is
  // skipped, the size is 1234 and the name is all that follows the second space, further spaces
  // included.
  auto first_space = header.find(' ');
  std::optional<std::uint64_t> size;
  std::optional<std::string_view> name;
  if (first_space != std::string::npos) {
    std::string_view rest = std::string_view(header).substr(first_space + 1);
    auto second_space = rest.find(' ');
    // Without a second space the whole rest is the size and `name` stays empty, which is accepted.
    size = parse_size(rest.substr(0, second_space));
    if (second_space != std::string_view::npos) name = rest.substr(second_space + 1);
  }
  if (!size) co_return fail("scp: bad header " + quoted_for_message(header));
  // The name is not used (the caller chose the local file), but a server that sends a path rather
  // than a name is not one to take a file from.
  if (name && (name->find('/') != std::string_view::npos || *name == ".."))
    co_return fail("scp: invalid file name " + quoted_for_message(*name));
  total = *size;

  // Accepts the header; the source starts the file data only after this.
  BM_CO_CHECK(co_await send_ok(stream));
  StreamReader data(stream);
  BM_CO_TRY(std::uint64_t received, co_await copy_chunks(data, local, *size, progress));
  if (received < *size) co_return fail("scp: connection closed mid-file");
  // The source ends the data with a status byte of its own, which tells whether it read the file
  // without error. Only then is the file acknowledged.
  BM_CO_CHECK(co_await scp_read_ack(stream));
  BM_CO_CHECK(co_await send_ok(stream));
  co_return outcome<void>{};
}

awaitable<outcome<void>> scp_send(ByteStream& stream, const std::string& remote, ChunkReader& local,
                                  std::uint64_t size, const ProgressFn& progress) {
  BM_CO_TRY(std::string name, remote_basename(remote));
  // A line feed in the name would end the header early, and a slash would make it a path.
  if (name.empty() || name.find('/') != std::string::npos || name.find('\n') != std::string::npos)
    co_return fail("scp: invalid file name " + quoted_for_message(name));
  // The sink speaks first, with a zero byte when it is ready.
  BM_CO_CHECK(co_await scp_read_ack(stream));
  std::string header = fmt::format("C0644 {} {}\n", size, name);
  BM_CO_CHECK(co_await send_protocol(
      stream, std::span(reinterpret_cast<const std::uint8_t*>(header.data()), header.size())));
  // A sink that cannot create the file says so here, before any data is sent.
  BM_CO_CHECK(co_await scp_read_ack(stream));
  StreamWriter data(stream);
  BM_CO_TRY(std::uint64_t sent, co_await copy_chunks(local, data, size, progress));
  // The header has already promised `size` bytes, so a short file cannot be completed and the
  // exchange is given up.
  if (sent < size) co_return fail("scp: local file shrank during upload");
  // This zero byte marks the end of the data; the sink then answers with the result of its
  // writing.
  BM_CO_CHECK(co_await send_ok(stream));
  BM_CO_CHECK(co_await scp_read_ack(stream));
  auto eof = co_await stream.close_write();
  if (!eof) co_return fail("scp: " + eof.error());
  co_return outcome<void>{};
}

}  // namespace brackmoor::scp
