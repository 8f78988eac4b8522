// The real app with one more command for the end-to-end tests: `test_stream` sends `count` progress
// messages on `onProgress` and as many byte messages on `onData` from a worker thread, then an empty
// byte message, then its answer, so the page can check that nothing overtakes anything.
// `test_bytes` sends `total` bytes on `onData` in messages of `chunk` bytes (the bridge benchmark).
// `test_flow` sends `total` bytes in `chunk`s as a shell's output pump does, asking for credit
// before each, and answers how far the page's acknowledgements let it get.
// Updates install to BRACKMOOR_E2E_INSTALL_TARGET, never over this program; without it they fail.
//
// Xvfb has no drag source and nobody to click through a file chooser, so two more commands stand in
// for the desktop: `test_drop` {label, x, y, paths} hands the window `label` a drop of local files at
// (x, y) in its view's logical pixels, through the same native events the web view's drag signals
// send (enter, over, drop); `test_dialog_answer` {answer} queues what the next open or save panel
// answers (a path, a list of paths, or null for cancel) in place of showing it, and `test_dialogs`
// answers the panels asked for since its last call ({operation, args} each). With nothing queued the
// real panel opens.
#include <csignal>
#include <cstdlib>
#include <deque>
#include <optional>
#include <utility>
#include <thread>

#include <execinfo.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include "desktop/app.hpp"
#include "desktop/shell.hpp"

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

// The shell, and the panels' answers and requests: used on the GTK main thread only, where the page's
// commands and the shell's operations both arrive.
brackmoor::desktop::Shell* the_shell = nullptr;
std::deque<brackmoor::json> dialog_answers;
brackmoor::json dialogs_asked = brackmoor::json::array();

bool test_drop(brackmoor::Call& call) {
  const auto& a = call.payload;
  bool valid = a.contains("label") && a["label"].is_string() && a.contains("x") && a["x"].is_number_integer() &&
               a.contains("y") && a["y"].is_number_integer() && a.contains("paths") && a["paths"].is_array();
  std::vector<std::string> paths;
  if (valid)
    for (const auto& p : a["paths"]) {
      if (!p.is_string()) valid = false;
      else paths.push_back(p.get<std::string>());
    }
  if (!valid) {
    call.answer(brackmoor::fail("test_drop needs label, x, y and paths"));
    return true;
  }
  auto* window = the_shell ? the_shell->find_window(a["label"].get<std::string>()) : nullptr;
  if (!window) {
    call.answer(brackmoor::fail(fmt::format("no window labelled {}", a["label"].get<std::string>())));
    return true;
  }
  int x = a["x"].get<int>(), y = a["y"].get<int>();
  brackmoor::desktop::send_drop_event(*window, "enter", x, y, {});
  brackmoor::desktop::send_drop_event(*window, "over", x, y, {});
  brackmoor::desktop::send_drop_event(*window, "drop", x, y, paths);
  call.answer(brackmoor::json(nullptr));
  return true;
}

bool test_dialog_answer(brackmoor::Call& call) {
  if (!call.payload.contains("answer")) {
    call.answer(brackmoor::fail("test_dialog_answer needs answer"));
    return true;
  }
  dialog_answers.push_back(call.payload["answer"]);
  call.answer(brackmoor::json(nullptr));
  return true;
}

std::optional<brackmoor::json> dialog_answer(std::string_view operation, const brackmoor::json& args) {
  dialogs_asked.push_back({{"operation", operation}, {"args", args}});
  if (dialog_answers.empty()) return std::nullopt;
  auto answer = std::move(dialog_answers.front());
  dialog_answers.pop_front();
  return answer;
}

bool test_commands(brackmoor::Call& call) {
  if (call.name == "test_drop") return test_drop(call);
  if (call.name == "test_dialog_answer") return test_dialog_answer(call);
  if (call.name == "test_dialogs") {
    call.answer(std::exchange(dialogs_asked, brackmoor::json::array()));
    return true;
  }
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

// WebKitWebDriver starts this program and says only "page crash or hang" when it ends: a fatal
// signal writes where it happened to standard error (which the test's log keeps) before it ends it.
void report_fatal_signal(int sig) {
  void* frames[64];
  int n = ::backtrace(frames, 64);
  const char head[] = "brackmoor-e2e: fatal signal, backtrace:\n";
  [[maybe_unused]] auto w = ::write(2, head, sizeof head - 1);
  ::backtrace_symbols_fd(frames, n, 2);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void report_fatal_signals() {
  void* warm[1];
  ::backtrace(warm, 1);  // loads the unwinder now, not inside the handler
  for (int sig : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL}) std::signal(sig, report_fatal_signal);
}

}  // namespace

int main(int argc, char** argv) {
  report_fatal_signals();
  brackmoor::desktop::TestHooks hooks;
  hooks.extra_command = test_commands;
  hooks.install_target = install_target;
  hooks.dialog_answer = dialog_answer;
  hooks.shell_ready = [](brackmoor::desktop::Shell& shell) { the_shell = &shell; };
  return brackmoor::desktop::run_app(argc, argv, std::move(hooks));
}
