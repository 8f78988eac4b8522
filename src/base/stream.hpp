// A bidirectional byte stream that a protocol engine (the SFTP client, SCP, tar pipes) speaks over:
// an SSH channel in the app, a local child's pipes in tests. Reads and writes may be in flight at
// the same time (one reader, one writer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include <boost/asio/awaitable.hpp>

#include "base/outcome.hpp"

namespace brackmoor {

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Reads at least one byte into `into`; 0 means the peer closed its side (end of file).
  virtual boost::asio::awaitable<outcome<std::size_t>> read_some(std::span<std::uint8_t> into) = 0;
  // The next bytes, at most as many as `scratch` holds, as a view that stays valid until the next
  // read; empty at the end. A stream that already holds them in a buffer of its own lends that
  // buffer, which saves the reader a copy; by default they are read into `scratch`.
  virtual boost::asio::awaitable<outcome<std::span<const std::uint8_t>>> read_view(std::span<std::uint8_t> scratch) {
    auto n = co_await read_some(scratch);
    if (!n) co_return std::move(n).take_failure();
    co_return std::span<const std::uint8_t>(scratch.first(*n));
  }
  // Writes every byte, waiting for room as needed.
  virtual boost::asio::awaitable<outcome<void>> write_all(std::span<const std::uint8_t> bytes) = 0;
  // Ends our sending side (the peer sees end of file); reading may go on.
  virtual boost::asio::awaitable<outcome<void>> close_write() = 0;
  // Closes both directions; pending reads and writes end with a failure.
  virtual void close() = 0;
};

}  // namespace brackmoor
