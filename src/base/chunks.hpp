// The chunked copy loop that every single-file transfer runs (SFTP and SCP, both directions), and the
// progress messages it feeds. Readers and writers are small adapters over an SFTP file, a local file
// or the data stream of an SCP channel, so chunk size, progress and error wording are the same for all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include <boost/asio/awaitable.hpp>

#include "base/host.hpp"
#include "base/outcome.hpp"
#include "base/stream.hpp"

namespace brackmoor {

// One transfer's buffer, and the largest chunk a copy loop moves at once.
inline constexpr std::size_t kTransferBuffer = 256 * 1024;

// Called with the bytes moved so far; the owner of the callback knows the total.
using ProgressFn = std::function<void(std::uint64_t done)>;

class ChunkReader {
 public:
  virtual ~ChunkReader() = default;
  // At least one byte, or 0 at the end.
  virtual boost::asio::awaitable<outcome<std::size_t>> read(std::span<std::uint8_t> into) = 0;
  // The same as a view valid until the next read, at most as long as `scratch`: a reader that holds
  // the bytes already lends them, saving a copy; by default they are read into `scratch`.
  virtual boost::asio::awaitable<outcome<std::span<const std::uint8_t>>> read_view(std::span<std::uint8_t> scratch) {
    auto n = co_await read(scratch);
    if (!n) co_return std::move(n).take_failure();
    co_return std::span<const std::uint8_t>(scratch.first(*n));
  }
};

class ChunkWriter {
 public:
  virtual ~ChunkWriter() = default;
  // Every byte, or the failure.
  virtual boost::asio::awaitable<outcome<void>> write(std::span<const std::uint8_t> bytes) = 0;
};

// Moves up to `limit` bytes, one progress call after each chunk written. A chunk is what one read
// returns. Failures are the reader's or writer's text alone.
boost::asio::awaitable<outcome<std::uint64_t>> copy_chunks(ChunkReader& reader, ChunkWriter& writer,
                                                           std::uint64_t limit, const ProgressFn& progress);

// {"done":D,"total":T} on the channel. False when the page can no longer be reached; callers go on.
bool send_progress(Channel& channel, std::uint64_t done, std::uint64_t total);

// A callback that sends progress against a fixed total; nothing when there is no channel.
ProgressFn progress_sink(std::shared_ptr<Channel> channel, std::uint64_t total);

// A ByteStream seen as a reader or a writer (the data of an SCP channel). A read that fails counts as
// the end of the data: the protocol above notices what is missing.
class StreamReader final : public ChunkReader {
 public:
  explicit StreamReader(ByteStream& stream) : stream_(stream) {}
  boost::asio::awaitable<outcome<std::size_t>> read(std::span<std::uint8_t> into) override;
  boost::asio::awaitable<outcome<std::span<const std::uint8_t>>> read_view(std::span<std::uint8_t> scratch) override;

 private:
  ByteStream& stream_;
};

class StreamWriter final : public ChunkWriter {
 public:
  explicit StreamWriter(ByteStream& stream) : stream_(stream) {}
  boost::asio::awaitable<outcome<void>> write(std::span<const std::uint8_t> bytes) override;

 private:
  ByteStream& stream_;
};

}  // namespace brackmoor
