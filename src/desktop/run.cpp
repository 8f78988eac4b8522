// Start-up: the process settings, the shell with its extensions, the backend and its dispatcher, the
// application context (built on a thread with a large stack), then the GTK loop on the main thread.
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "desktop/run.hpp"

#include "desktop/app.hpp"
#include "base/heap.hpp"
#include "desktop/shell.hpp"

namespace brackmoor::desktop {

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

struct ContextBuild {
  std::optional<AppContext> context;
  std::string error;
};

void* build_context_thread(void* data) {
  auto* build = static_cast<ContextBuild*>(data);
  try {
    build->context.emplace(build_app_context());
  } catch (const std::exception& e) {
    build->error = e.what();
  }
  return nullptr;
}

void process_settings() {
  // A write to a closed pipe or socket returns EPIPE instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  apply_heap_settings();
  // Windows cannot read their global positions under Wayland, and cross-window drag needs them.
  if (std::getenv("WAYLAND_DISPLAY") && std::getenv("DISPLAY") && !std::getenv("GDK_BACKEND"))
    setenv("GDK_BACKEND", "x11", 1);
}

}  // namespace

int run_app(int argc, char** argv, std::function<bool(Call&)> extra_command) {
  return run_app(argc, argv, TestHooks{std::move(extra_command), {}, {}, {}});
}

int run_app(int argc, char** argv, TestHooks hooks) {
  process_settings();
  // Resolved now: after an update has replaced the file, this path names the new program, while
  // /proc/self/exe would still name the old one.
  std::string exe;
  {
    std::vector<char> buf(4096);
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    exe = n > 0 ? std::string(buf.data(), static_cast<std::size_t>(n)) : std::string("/proc/self/exe");
  }
  ShellOptions options;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
  options.extra_command = std::move(hooks.extra_command);
  options.install_target = std::move(hooks.install_target);
  options.dialog_answer = std::move(hooks.dialog_answer);

  bool restart = false;
  {
    Shell shell(std::move(options));
    if (hooks.shell_ready) hooks.shell_ready(shell);
    add_core_operations(shell);
    add_opener_extension(shell);
    add_dialog_extension(shell);
    add_drag_extension(shell);
    add_updater_extension(shell);
    add_process_extension(shell);

    Backend backend(shell);
    shell.set_dispatcher([&backend](Call call) { return backend.dispatch(std::move(call)); });

    ContextBuild build;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStack);
    pthread_t thread;
    int created = pthread_create(&thread, &attr, build_context_thread, &build);
    pthread_attr_destroy(&attr);
    if (created != 0) {
      std::fputs("unable to create thread with 8MiB stack\n", stderr);
      return 101;
    }
    pthread_join(thread, nullptr);
    if (!build.context) {
      std::fprintf(stderr, "building the application context failed: %s\n", build.error.c_str());
      return 101;
    }

    auto ran = shell.run(std::move(*build.context));
    if (!ran) {
      std::fprintf(stderr, "running the application failed: %s\n", ran.error().c_str());
      return 101;
    }
    restart = shell.restart_requested();
  }
  if (restart) {
    execv(exe.c_str(), argv);
    std::fprintf(stderr, "restarting failed: %s\n", std::strerror(errno));
    return 1;
  }
  return 0;
}

}  // namespace brackmoor::desktop

namespace brackmoor {

int run(int argc, char** argv) { return desktop::run_app(argc, argv, desktop::TestHooks{}); }

}  // namespace brackmoor
