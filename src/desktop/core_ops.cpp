// The shell's core families the page uses: app (version), event (listen, emit to all or to one
// window), path (the private temporary folder, joining), window (the list of windows, their geometry
// and scale factor, focus) and webview (creating a window).
#include <atomic>
#include <cmath>

#include <fmt/format.h>

#include "desktop/path_join.hpp"
#include "desktop/shell.hpp"
#include "platform/temp_dir.hpp"

namespace brackmoor::desktop {

namespace {

// A window operation acts on the window named by `label`, or on the caller's own.
outcome<Window*> target_window(OpCall& call) {
  // A missing label and an explicit null both mean the caller's own window. Any other value that
  // is not a string is refused, so a malformed label never acts on the caller by accident.
  if (!call.args.contains("label") || call.args["label"].is_null()) return &call.sender;
  if (!call.args["label"].is_string()) return fail("invalid window label");
  std::string label = call.args["label"].get<std::string>();
  Window* w = call.shell.find_window(label);
  if (!w) return fail(fmt::format("window not found: {}", label));
  return w;
}

// Gives nothing for a missing or non-numeric value, so the caller can apply its own default
// instead of failing. Fractions are rounded, halves away from zero: 799.5 becomes 800.
std::optional<int> number(const json& args, const char* key) {
  if (!args.contains(key) || !args[key].is_number()) return std::nullopt;
  return static_cast<int>(std::lround(args[key].get<double>()));
}

// Registers one operation that answers a single part of window_geometry. `part` is "scale", or
// "inner" or "outer" followed by "_position" or "_size".
void geometry_op(Shell& shell, const char* name, const char* part) {
  // The handler runs long after this function returns, so it captures its own copy of the text.
  std::string key = part;
  shell.add_operation(name, [key](OpCall call) {
    auto w = target_window(call);
    if (!w) return call.answer(std::move(w).take_failure());
    json g = window_geometry(**w);
    if (key == "scale") return call.answer(g["scale"]);
    // Both prefixes are five letters long, so "outer_size" selects the "outer" rectangle; as it
    // does not end in "_position", its w and h are answered as width and height.
    const json& r = g[key.substr(0, 5)];
    if (key.ends_with("_position")) return call.answer(json{{"x", r["x"]}, {"y", r["y"]}});
    call.answer(json{{"width", r["w"]}, {"height", r["h"]}});
  });
}

// Shared by all windows, so a listener id is not repeated from one window to another.
std::atomic<std::uint64_t> next_listener{1};

}  // namespace

void add_core_operations(Shell& shell) {
  shell.add_operation("app.version", [](OpCall call) { call.answer(json(call.shell.context().config.version)); });
  shell.add_operation("app.name", [](OpCall call) { call.answer(json(call.shell.context().config.product_name)); });
  shell.add_operation("app.identifier",
                      [](OpCall call) { call.answer(json(call.shell.context().config.identifier)); });

  shell.add_operation("event.listen", [](OpCall call) {
    Args args("event.listen", call.args);
    auto event = args.text("event");
    if (!event) return call.answer(std::move(event).take_failure());
    std::uint64_t id = next_listener++;
    // Kept on the calling window, which is why event.unlisten can remove only the caller's own
    // listeners.
    call.sender.listeners[id] = *event;
    call.answer(json(id));
  });
  // An unknown or malformed id removes nothing and still answers null, so a page may unlisten
  // twice.
  shell.add_operation("event.unlisten", [](OpCall call) {
    if (call.args.contains("id") && call.args["id"].is_number_unsigned())
      call.sender.listeners.erase(call.args["id"].get<std::uint64_t>());
    call.answer(json(nullptr));
  });
  shell.add_operation("event.emit", [](OpCall call) {
    Args args("event.emit", call.args);
    auto event = args.text("event");
    if (!event) return call.answer(std::move(event).take_failure());
    // The null target addresses all windows, where event.emit_to passes a label. A missing payload
    // is delivered as null.
    call.shell.deliver_event(*event, call.args.value("payload", json(nullptr)), nullptr);
    call.answer(json(nullptr));
  });
  shell.add_operation("event.emit_to", [](OpCall call) {
    Args args("event.emit_to", call.args);
    auto event = args.text("event");
    if (!event) return call.answer(std::move(event).take_failure());
    auto target = args.text("target");
    if (!target) return call.answer(std::move(target).take_failure());
    // No window of that label is not an error: the event simply reaches nobody.
    call.shell.deliver_event(*event, call.args.value("payload", json(nullptr)), &*target);
    call.answer(json(nullptr));
  });

  shell.add_operation("path.resolve_directory", [](OpCall call) {
    Args args("path.resolve_directory", call.args);
    auto dir = args.text("directory");
    if (!dir) return call.answer(std::move(dir).take_failure());
    // "temp" is the one folder a page can ask for; any other name fails before the disk is
    // touched.
    if (*dir != "temp") return call.answer(fail(fmt::format("unknown folder {}", *dir)));
    auto temp = platform::private_temp_dir();
    if (!temp) return call.answer(std::move(temp).take_failure());
    call.answer(json(temp->string()));
  });
  shell.add_operation("path.join", [](OpCall call) {
    Args args("path.join", call.args);
    auto parts = args.texts("paths");
    if (!parts) return call.answer(std::move(parts).take_failure());
    call.answer(json(join_paths(*parts)));
  });

  shell.add_operation("window.list", [](OpCall call) {
    json labels = json::array();
    // Answers labels only; a page passes one back as `label` to have target_window find that
    // window.
    for (Window* w : call.shell.windows()) labels.push_back(w->label);
    call.answer(labels);
  });
  geometry_op(shell, "window.scale_factor", "scale");
  geometry_op(shell, "window.inner_position", "inner_position");
  geometry_op(shell, "window.outer_position", "outer_position");
  geometry_op(shell, "window.inner_size", "inner_size");
  geometry_op(shell, "window.outer_size", "outer_size");
  shell.add_operation("window.title", [](OpCall call) {
    auto w = target_window(call);
    if (!w) return call.answer(std::move(w).take_failure());
    // Read from the live GTK window, not from the configuration, so a title changed since creation
    // is the one answered.
    call.answer(json(gtk_window_get_title(GTK_WINDOW((*w)->gtk_window))));
  });
  shell.add_operation("window.set_focus", [](OpCall call) {
    auto w = target_window(call);
    if (!w) return call.answer(std::move(w).take_failure());
    // Presenting also brings back a minimised window and raises it, beyond giving it the keyboard
    // focus.
    gtk_window_present(GTK_WINDOW((*w)->gtk_window));
    call.answer(json(nullptr));
  });

  shell.add_operation("webview.create", [](OpCall call) {
    Args args("webview.create", call.args);
    auto label = args.text("label");
    if (!label) return call.answer(std::move(label).take_failure());
    auto url = args.text("url");
    if (!url) return call.answer(std::move(url).take_failure());
    // Supplies the title and size a page leaves out: a call giving only a width of 500 gets the
    // first configured window's height and title.
    const auto& main = call.shell.context().config.windows.front();
    WindowSpec spec{*label, *url, call.args.value("title", main.title), number(call.args, "width").value_or(main.width),
                    number(call.args, "height").value_or(main.height), std::nullopt};
    auto x = number(call.args, "x"), y = number(call.args, "y");
    // A position needs both coordinates. With x alone the position stays unset, and the x is
    // ignored.
    if (x && y) spec.position = std::pair{*x, *y};
    auto created = call.shell.create_window(spec);
    // The page gets null only after the window exists; a refused creation is passed on as the
    // failure.
    if (!created) return call.answer(std::move(created).take_failure());
    call.answer(json(nullptr));
  });
}

}  // namespace brackmoor::desktop
