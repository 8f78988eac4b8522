/*
 * Moves data from a reader to a writer one chunk at a time through a single reused buffer,
 * reporting the running total after each write. The stream adapters let a ByteStream take either
 * end of that loop, and the progress helpers turn the totals into channel messages.
 */
#include "base/chunks.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

namespace brackmoor {

using boost::asio::awaitable;

awaitable<outcome<std::uint64_t>> copy_chunks(ChunkReader& reader, ChunkWriter& writer, std::uint64_t limit,
                                              const ProgressFn& progress) {
  std::vector<std::uint8_t> buffer(kTransferBuffer);
  std::uint64_t done = 0;
  while (done < limit) {
    // With a limit of 300 KiB the first pass asks for 256 KiB and the second for at most 44 KiB,
    // so nothing past the limit is read.
    auto want = static_cast<std::size_t>(std::min<std::uint64_t>(limit - done, buffer.size()));
    BM_CO_TRY(auto bytes, co_await reader.read_view(std::span(buffer.data(), want)));
    // A source that ends early is not a failure here; the caller sees it as a count below `limit`.
    if (bytes.empty()) break;
    BM_CO_CHECK(co_await writer.write(bytes));
    done += bytes.size();
    if (progress) progress(done);
  }
  co_return done;
}

bool send_progress(Channel& channel, std::uint64_t done, std::uint64_t total) {
  json message = json::object();
  message["done"] = done;
  message["total"] = total;
  return channel.send_json(message);
}

ProgressFn progress_sink(std::shared_ptr<Channel> channel, std::uint64_t total) {
  if (!channel) return [](std::uint64_t) {};
  // The callback shares ownership of the channel, so it stays valid for as long as the callback is
  // kept.
  return [channel = std::move(channel), total](std::uint64_t done) { (void)send_progress(*channel, done, total); };
}

awaitable<outcome<std::size_t>> StreamReader::read(std::span<std::uint8_t> into) {
  auto n = co_await stream_.read_some(into);
  co_return n ? *n : std::size_t{0};
}

awaitable<outcome<std::span<const std::uint8_t>>> StreamReader::read_view(std::span<std::uint8_t> scratch) {
  auto bytes = co_await stream_.read_view(scratch);
  co_return bytes ? *bytes : std::span<const std::uint8_t>();
}

awaitable<outcome<void>> StreamWriter::write(std::span<const std::uint8_t> bytes) {
  // Unlike a read, a failed write is passed on and ends the copy.
  co_return co_await stream_.write_all(bytes);
}

}  // namespace brackmoor
