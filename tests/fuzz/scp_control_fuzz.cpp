// Arbitrary bytes as what a server's `scp -f` sends: the control lines, the acks and the file data
// are read through scp_receive. No crash, no undefined behaviour, every read ends, and never more
// bytes reach the local file than the control line announced.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "base/chunks.hpp"
#include "scp/scp.hpp"
#include "base/stream.hpp"

namespace {

namespace asio = boost::asio;
using brackmoor::outcome;

// The input, a few bytes per read, as a network delivers it; what we send is dropped.
class InputStream final : public brackmoor::ByteStream {
 public:
  explicit InputStream(std::string_view bytes) : bytes_(bytes) {}
  asio::awaitable<outcome<std::size_t>> read_some(std::span<std::uint8_t> into) override {
    std::size_t n = std::min({into.size(), bytes_.size() - pos_, std::size_t{7}});
    std::copy_n(bytes_.data() + pos_, n, into.data());
    pos_ += n;
    co_return n;
  }
  asio::awaitable<outcome<void>> write_all(std::span<const std::uint8_t>) override { co_return outcome<void>{}; }
  asio::awaitable<outcome<void>> close_write() override { co_return outcome<void>{}; }
  void close() override {}

 private:
  std::string_view bytes_;
  std::size_t pos_ = 0;
};

class CountingWriter final : public brackmoor::ChunkWriter {
 public:
  asio::awaitable<outcome<void>> write(std::span<const std::uint8_t> bytes) override {
    written += bytes.size();
    co_return outcome<void>{};
  }
  std::uint64_t written = 0;
};

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  InputStream stream(std::string_view(reinterpret_cast<const char*>(data), size));
  CountingWriter local;
  std::uint64_t total = 0;
  std::uint64_t last_progress = 0;
  bool finished = false;
  asio::io_context io;
  auto receive = [&]() -> asio::awaitable<void> {
    brackmoor::ProgressFn progress = [&](std::uint64_t done) {
      check(done >= last_progress && done <= total);
      last_progress = done;
    };
    auto result = co_await brackmoor::scp::scp_receive(stream, local, progress, total);
    // Success means the whole announced file arrived, and nothing beyond it.
    if (result) check(local.written == total);
    finished = true;
  };
  asio::co_spawn(io, receive(), asio::detached);
  io.run();
  check(finished);
  check(local.written <= total);
  return 0;
}
