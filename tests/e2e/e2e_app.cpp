// The real app with one more command for the end-to-end tests: `test_stream` sends `count` progress
// messages on `onProgress` and as many byte messages on `onData` from a worker thread, then an empty
// byte message, then its answer, so the page can check that nothing overtakes anything.
// `test_bytes` sends `total` bytes on `onData` in messages of `chunk` bytes (the bridge benchmark).
// `test_flow` sends `total` bytes in `chunk`s as a shell's output pump does, asking for credit
// before each, and answers how far the page's acknowledgements let it get.
// Updates install to BRACKMOOR_E2E_INSTALL_TARGET, never over this program; without it they fail.
#include <cstdlib>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "desktop/app.hpp"

namespace {

bool test_stream(brackmoor::Call& call) {
  brackmoor::Args args(call.name, call.payload, call.channels);
  auto count = args.u32("count");
  auto progress = args.channel("onProgress");
  auto data = args.channel("onData");
  if (!count || !progress || !data) {
    call.answer(brackmoor::fail("test_stream needs count, onProgress and onData"));
    return true;
  }
  std::thread([n = *count, progress = *progress, data = *data, answer = call.answer] {
    bool delivered = true;
    for (std::uint32_t i = 0; i < n; ++i) {
      delivered = progress->send_json(brackmoor::json{{"done", i}, {"total", n}}) && delivered;
      std::uint8_t bytes[3] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 0xff};
      delivered = data->send_bytes(bytes) && delivered;
    }
    delivered = data->send_bytes({}) && delivered;
    answer(brackmoor::json{{"sent", n}, {"delivered", delivered}});
  }).detach();
  return true;
}

bool test_bytes(brackmoor::Call& call) {
  brackmoor::Args args(call.name, call.payload, call.channels);
  auto total = args.u32("total");
  auto chunk = args.u32("chunk");
  auto data = args.channel("onData");
  if (!total || !chunk || *chunk == 0 || !data) {
    call.answer(brackmoor::fail("test_bytes needs total, chunk and onData"));
    return true;
  }
  std::thread([total = *total, chunk = *chunk, data = *data, answer = call.answer] {
    std::vector<std::uint8_t> bytes(chunk, 0x5a);
    for (std::uint32_t sent = 0; sent < total; sent += chunk)
      data->send_bytes(std::span(bytes).first(std::min(chunk, total - sent)));
    data->send_bytes({});
    answer(brackmoor::json(total));
  }).detach();
  return true;
}

bool test_flow(brackmoor::Call& call) {
  brackmoor::Args args(call.name, call.payload, call.channels);
  auto total = args.u32("total");
  auto chunk = args.u32("chunk");
  auto limit = args.u32("limit");
  auto data = args.channel("onData");
  if (!total || !chunk || *chunk == 0 || !limit || !data) {
    call.answer(brackmoor::fail("test_flow needs total, chunk, limit and onData"));
    return true;
  }
  std::thread([total = *total, chunk = *chunk, limit = *limit, data = *data, answer = call.answer] {
    boost::asio::io_context io;
    std::uint32_t sent = 0;
    bool page_gone = false;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
          std::vector<std::uint8_t> bytes(chunk, 'y');
          while (sent < total) {
            if (!co_await data->wait_writable(limit)) {
              page_gone = true;
              co_return;
            }
            auto n = std::min(chunk, total - sent);
            data->send_bytes(std::span(bytes).first(n));
            sent += n;
          }
        },
        boost::asio::detached);
    io.run();
    data->send_bytes({});
    answer(brackmoor::json{{"sent", sent}, {"pageGone", page_gone}});
  }).detach();
  return true;
}

bool test_commands(brackmoor::Call& call) {
  if (call.name == "test_stream") return test_stream(call);
  if (call.name == "test_bytes") return test_bytes(call);
  if (call.name == "test_flow") return test_flow(call);
  return false;
}

brackmoor::outcome<std::filesystem::path> install_target() {
  const char* target = std::getenv("BRACKMOOR_E2E_INSTALL_TARGET");
  if (!target || !*target) return brackmoor::fail("BRACKMOOR_E2E_INSTALL_TARGET is not set");
  return std::filesystem::path(target);
}

}  // namespace

int main(int argc, char** argv) {
  return brackmoor::desktop::run_app(argc, argv, brackmoor::desktop::TestHooks{test_commands, install_target});
}
