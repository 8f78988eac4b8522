// The desktop application shell on GTK3 + WebKitGTK: one web context for every window, the app's
// asset scheme, the windows with their web views, the bridge between the pages and the native side,
// and the table of the shell's own operations that the extensions fill. Everything here runs on the
// GTK main thread except emit(), the outboxes and the answer callbacks, which any thread may use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "desktop/app_config.hpp"
#include "desktop/outbox.hpp"
#include "lib.hpp"

namespace brackmoor::desktop {

class Shell;

struct Window {
  std::string label;
  GtkWidget* gtk_window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  std::shared_ptr<Outbox> outbox;  // of the page loaded now; replaced (and the old one closed) on every load
  std::map<std::uint64_t, std::string> listeners;  // listener id -> event name
  Shell* shell = nullptr;
  bool drop_in_progress = false;  // a drop is under way: the "leave" GTK sends before it is not a leave
  bool drag_inside = false;
};

// One call of a shell operation. `sender` is valid only until the operation returns; `answer` may be
// called later from any thread.
struct OpCall {
  Shell& shell;
  Window& sender;
  json args;
  std::function<void(outcome<json>)> answer;
};
using Operation = std::function<void(OpCall)>;

struct WindowSpec {
  std::string label;
  std::string url;  // relative to the assets, e.g. "index.html?server=..."
  std::string title;
  int width = 0;
  int height = 0;
  std::optional<std::pair<int, int>> position;  // logical pixels
};

struct ShellOptions {
  bool automation = false;
  // Test builds only: commands of their own, tried before the backend's. Returns true when it took the call.
  std::function<bool(Call&)> extra_command;
  // Test builds only: where an update is installed instead of the running program.
  std::function<outcome<std::filesystem::path>()> install_target;
  // Test builds only: answers an open or save panel in its place; none shows the real one.
  std::function<std::optional<json>(std::string_view operation, const json& args)> dialog_answer;
};

class Shell : public Host {
 public:
  explicit Shell(ShellOptions options);
  ~Shell() override;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Extensions and the core families register their operations here before run().
  void add_operation(std::string name, Operation op);
  void set_dispatcher(std::function<bool(Call)> dispatch) { dispatch_ = std::move(dispatch); }

  // Opens the configured windows and runs the GTK loop until the last window closes or a restart
  // is asked for. Fails when GTK cannot start (no display).
  outcome<void> run(AppContext context);

  // Host
  void emit(std::string_view event, const json& payload) override;
  outcome<std::filesystem::path> config_dir() override;

  // UI thread only.
  const AppContext& context() const { return *context_; }
  Window* find_window(std::string_view label);
  std::vector<Window*> windows();
  outcome<Window*> create_window(const WindowSpec& spec);
  // An event to every window listening for it, or to the window `target` only.
  void deliver_event(std::string_view event, const json& payload, const std::string* target);
  void request_restart();
  bool automation() const { return options_.automation; }
  const std::function<outcome<std::filesystem::path>()>& install_target() const { return options_.install_target; }
  const auto& dialog_answer() const { return options_.dialog_answer; }
  bool restart_requested() const { return restart_; }

  // Answers a request for the app's scheme: an embedded asset, or a parked piece of a delivery.
  void serve(WebKitURISchemeRequest* request);

  // Runs `fn` on the UI thread (soon, in order with other posts).
  static void post(std::function<void()> fn);

 private:
  friend struct ShellCallbacks;

  void on_message(Window& w, std::string_view text);
  void on_window_destroyed(Window* w);
  void connect_file_drops(Window& w);
  void renew_outbox(Window& w);
  Window* open_window(const WindowSpec& spec, bool show);

  ShellOptions options_;
  std::function<bool(Call)> dispatch_;
  std::map<std::string, Operation, std::less<>> operations_;
  std::optional<AppContext> context_;
  WebKitWebContext* web_context_ = nullptr;
  std::vector<std::unique_ptr<Window>> windows_;
  bool restart_ = false;
  std::uint32_t automation_windows_ = 0;
};

// The extensions and the shell's core families, registered in this order by `run`.
void add_opener_extension(Shell& shell);
void add_dialog_extension(Shell& shell);
void add_drag_extension(Shell& shell);
void add_updater_extension(Shell& shell);
void add_process_extension(Shell& shell);
void add_core_operations(Shell& shell);

// Geometry helpers shared by the window operations, in physical pixels.
json window_geometry(Window& w);

// Tells the page of `w` about files dragged from the desktop ("enter", "over", "drop" or "leave"), as
// the web view's drag signals do: x and y in the view's logical pixels, sent on in physical ones.
void send_drop_event(Window& w, const char* type, int x, int y, const std::vector<std::string>& paths);

}  // namespace brackmoor::desktop
