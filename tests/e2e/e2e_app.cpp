// The real app with one more command for the end-to-end tests: `test_stream` sends `count` progress
// messages on `onProgress` and as many byte messages on `onData` from a worker thread, then an empty
// byte message, then its answer, so the page can check that nothing overtakes anything.
#include <thread>

#include "desktop/app.hpp"

namespace {

bool test_stream(brackmoor::Call& call) {
  if (call.name != "test_stream") return false;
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

}  // namespace

int main(int argc, char** argv) { return brackmoor::desktop::run_app(argc, argv, test_stream); }
