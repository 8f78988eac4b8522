#include "desktop/shell.hpp"

#include <cstdlib>
#include <iostream>

#include <fmt/format.h>

#include "platform/paths.hpp"

namespace brackmoor::desktop {

namespace {

constexpr const char* kHandlerName = "brackmoor";

std::filesystem::path xdg_dir(const char* var, const char* fallback) {
  if (const char* v = std::getenv(var); v && v[0] == '/') return std::filesystem::path(v);
  auto home = platform::home_dir();
  return (home ? *home : std::filesystem::path("/tmp")) / fallback;
}

// The page's own copy of the interface reads these: its label (known before any of its scripts run)
// and the place native deliveries (each its items' JSON text) land until the interface module takes
// them over.
std::string page_script(const std::string& label) {
  return "window.__BRACKMOOR__={label:" + dump_json(json(label)) +
         ",queue:[],deliver(text){this.queue.push([text]);}};";
}

}  // namespace

void Shell::serve(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  const Asset* asset = context().assets.find(path ? path : "/");
  if (!asset) {
    GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path ? path : "");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(asset->bytes.data(), asset->bytes.size(), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, asset->bytes.size());
  std::string mime(asset->mime);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

namespace {

void serve_asset(WebKitURISchemeRequest* request, gpointer data) { static_cast<Shell*>(data)->serve(request); }

gboolean run_posted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// The arguments of one delivery's call: its items' JSON text as the string kDeliveryArgument, lent to
// GLib without a copy (a string's serialised form is its bytes and a NUL, which std::string keeps
// after its end; GLib checks it is UTF-8 when the string is read). The text is freed with the last
// reference.
GVariant* delivery_arguments(std::string text) {
  auto* owned = new std::string(std::move(text));
  GVariant* items = g_variant_new_from_data(
      G_VARIANT_TYPE_STRING, owned->c_str(), owned->size() + 1, FALSE,
      [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&builder, "{sv}", kDeliveryArgument, items);
  return g_variant_ref_sink(g_variant_builder_end(&builder));
}

void delivery_done(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::weak_ptr<Outbox>> outbox(static_cast<std::weak_ptr<Outbox>*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) g_object_unref(value);
  if (error) g_error_free(error);
  if (auto o = outbox->lock()) o->delivered();
}

bool allowed_address(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  return is_app_page(u) || u == "about:blank";
}

}  // namespace

// The GTK and WebKit signal handlers, with access to the shell's insides.
struct ShellCallbacks {
  static void script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* w = static_cast<Window*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    char* text = jsc_value_to_string(value);
    w->shell->on_message(*w, text);
    g_free(text);
  }

  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    // Pages and frames stay on the app's own assets: nothing from the network ever gets the bridge.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !allowed_address(webkit_uri_request_get_uri(request)))
      webkit_policy_decision_ignore(decision);
    else
      webkit_policy_decision_use(decision);
    return TRUE;
  }

  static void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_STARTED) {
      auto* w = static_cast<Window*>(data);
      w->shell->renew_outbox(*w);
    }
  }

  static void web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* w = static_cast<Window*>(data);
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                           : "was ended";
    g_warning("the page of window %s %s", w->label.c_str(), why);
    w->outbox->close();
  }

  static GtkWidget* create_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static void view_close(WebKitWebView*, gpointer data) {
    gtk_widget_destroy(static_cast<Window*>(data)->gtk_window);
  }

  static void window_destroyed(GtkWidget*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->shell->on_window_destroyed(w);
  }

  static WebKitWebView* automation_create_view(WebKitAutomationSession*, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    const auto& main = shell->context().config.windows.front();
    WindowSpec spec{fmt::format("w-automation-{}", shell->automation_windows_++), main.url, main.title,
                    main.width, main.height, std::nullopt};
    Window* w = shell->open_window(spec, true);
    return w ? w->view : nullptr;
  }

  static void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, shell->context().config.product_name.c_str());
    webkit_application_info_set_version(info, 0, 1, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(automation_create_view), shell);
  }
};

Shell::Shell(ShellOptions options) : options_(std::move(options)) {}

Shell::~Shell() {
  for (auto& w : windows_) w->outbox->close();
  if (web_context_) g_object_unref(web_context_);
}

void Shell::add_operation(std::string name, Operation op) { operations_[std::move(name)] = std::move(op); }

void Shell::post(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)), delete_posted);
}

outcome<std::filesystem::path> Shell::config_dir() { return platform::app_config_dir(); }

void Shell::emit(std::string_view event, const json& payload) {
  post([this, event = std::string(event), payload] { deliver_event(event, payload, nullptr); });
}

void Shell::deliver_event(std::string_view event, const json& payload, const std::string* target) {
  std::string item;
  for (auto& w : windows_) {
    if (target && w->label != *target) continue;
    bool listening = false;
    for (const auto& [id, name] : w->listeners) listening = listening || name == event;
    if (!listening) continue;
    if (item.empty()) item = event_item(event, payload);
    w->outbox->push(item);
  }
}

Window* Shell::find_window(std::string_view label) {
  for (auto& w : windows_)
    if (w->label == label) return w.get();
  return nullptr;
}

std::vector<Window*> Shell::windows() {
  std::vector<Window*> out;
  for (auto& w : windows_) out.push_back(w.get());
  return out;
}

void Shell::renew_outbox(Window& w) {
  if (w.outbox) w.outbox->close();
  w.listeners.clear();
  // The wake-up names the outbox, not the window: an outbox whose page is gone is simply not found.
  auto self = std::make_shared<std::weak_ptr<Outbox>>();
  w.outbox = std::make_shared<Outbox>([this, self] {
    post([this, self] {
      auto outbox = self->lock();
      if (!outbox) return;
      Delivery delivery = outbox->take();
      if (delivery.empty()) return;
      for (auto& win : windows_) {
        if (win->outbox != outbox) continue;
        // The text travels as an argument of one short function, the same source every time: a
        // delivery compiles nothing new, and the page parses the text with JSON.parse. Calls run
        // in the order they are made, as evaluated scripts did. Completes once the page has run
        // the delivery (or cannot): then the next one may go.
        GVariant* arguments = delivery_arguments(delivery_items(delivery));
        webkit_web_view_call_async_javascript_function(win->view, kDeliveryFunction, -1, arguments, nullptr, nullptr,
                                                       nullptr, delivery_done, new std::weak_ptr<Outbox>(outbox));
        g_variant_unref(arguments);
        return;
      }
      outbox->delivered();
    });
  });
  *self = w.outbox;
}

void Shell::on_message(Window& w, std::string_view text) {
  json msg;
  try {
    msg = json::parse(text);
  } catch (const json::exception&) {
    return;
  }
  if (!msg.is_object()) return;
  // A terminal pane has parsed bytes of one of its channels: {"ack": CHANNEL, "n": BYTES}.
  if (msg.contains("ack")) {
    if (msg["ack"].is_number_unsigned() && msg.contains("n") && msg["n"].is_number_unsigned())
      w.outbox->ack(msg["ack"].get<std::uint64_t>(), msg["n"].get<std::uint64_t>());
    return;
  }
  if (!msg.contains("id") || !msg["id"].is_number_unsigned()) return;
  std::uint64_t id = msg["id"].get<std::uint64_t>();
  json args = msg.contains("args") && msg["args"].is_object() ? msg["args"] : json::object();
  std::function<void(outcome<json>)> answer = [outbox = w.outbox, id](outcome<json> result) {
    outbox->push(answer_item(id, std::move(result)));
  };
  // The sender is this web view's own handler, so its label is ours; the page address is the view's.
  const char* uri = webkit_web_view_get_uri(w.view);
  bool app_page = uri && is_app_page(uri);

  if (msg.contains("cmd") && msg["cmd"].is_string()) {
    std::string name = msg["cmd"].get<std::string>();
    if (auto allowed = check_command(name, app_page); !allowed) return answer(std::move(allowed).take_failure());
    Call call{name, std::move(args), page_channel_resolver(w.outbox), answer};
    if (options_.extra_command && options_.extra_command(call)) return;
    if (!dispatch_ || !dispatch_(std::move(call))) answer(fail(fmt::format("unknown command {}", name)));
    return;
  }
  if (msg.contains("op") && msg["op"].is_string()) {
    std::string name = msg["op"].get<std::string>();
    auto allowed = check_shell_operation(context_->config.permissions, w.label, app_page, name);
    if (!allowed) return answer(std::move(allowed).take_failure());
    auto it = operations_.find(name);
    if (it == operations_.end()) return answer(fail(fmt::format("{} is not supported by this shell", name)));
    try {
      it->second(OpCall{*this, w, std::move(args), answer});
    } catch (const std::exception& e) {
      // A bug, not an expected failure: the page still gets an answer.
      answer(fail(std::string("internal error: ") + e.what()));
    }
  }
}

Window* Shell::open_window(const WindowSpec& spec, bool show) {
  auto owned = std::make_unique<Window>();
  Window* w = owned.get();
  w->label = spec.label;
  w->shell = this;
  renew_outbox(*w);

  w->content = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(page_script(spec.label).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(w->content, script);
  webkit_user_script_unref(script);
  g_signal_connect(w->content, "script-message-received::brackmoor", G_CALLBACK(ShellCallbacks::script_message), w);
  webkit_user_content_manager_register_script_message_handler(w->content, kHandlerName);

  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                         w->content, "is-controlled-by-automation",
                                         options_.automation ? TRUE : FALSE, nullptr));
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(ShellCallbacks::decide_policy), w);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(ShellCallbacks::load_changed), w);
  g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(ShellCallbacks::web_process_terminated), w);
  g_signal_connect(w->view, "create", G_CALLBACK(ShellCallbacks::create_view), w);
  g_signal_connect(w->view, "close", G_CALLBACK(ShellCallbacks::view_close), w);
  connect_file_drops(*w);

  w->gtk_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w->gtk_window), spec.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(w->gtk_window), spec.width, spec.height);
  if (spec.position) gtk_window_move(GTK_WINDOW(w->gtk_window), spec.position->first, spec.position->second);
  gtk_container_add(GTK_CONTAINER(w->gtk_window), GTK_WIDGET(w->view));
  g_signal_connect(w->gtk_window, "destroy", G_CALLBACK(ShellCallbacks::window_destroyed), w);

  windows_.push_back(std::move(owned));
  std::string url = spec.url;
  while (url.starts_with('/')) url.erase(0, 1);
  webkit_web_view_load_uri(w->view, (std::string(kAppOrigin) + "/" + url).c_str());
  if (show) gtk_widget_show_all(w->gtk_window);
  return w;
}

outcome<Window*> Shell::create_window(const WindowSpec& spec) {
  if (spec.label.empty()) return fail("a window needs a label");
  if (find_window(spec.label)) return fail(fmt::format("a window labelled {} already exists", spec.label));
  // Only the app's own pages open in a window: no scheme, no host of another origin.
  std::string_view url = spec.url;
  auto path_end = url.find_first_of("?#");
  if (url.starts_with("//") || url.substr(0, path_end).find(':') != std::string_view::npos)
    return fail(fmt::format("{} is not a page of the app", spec.url));
  if (spec.width <= 0 || spec.height <= 0) return fail("a window needs a width and a height");
  return open_window(spec, true);
}

void Shell::on_window_destroyed(Window* w) {
  w->outbox->close();
  // Nothing may reach the Window once it is freed, whatever WebKit still has in flight.
  g_signal_handlers_disconnect_by_data(w->content, w);
  g_signal_handlers_disconnect_by_data(w->view, w);
  for (auto it = windows_.begin(); it != windows_.end(); ++it) {
    if (it->get() != w) continue;
    g_object_unref(w->content);
    windows_.erase(it);
    break;
  }
  if (windows_.empty()) gtk_main_quit();
}

void Shell::request_restart() {
  restart_ = true;
  // Windows close through GTK so the web context can write its storage before the new process starts.
  post([this] {
    for (auto* w : windows()) gtk_widget_destroy(w->gtk_window);
  });
}

outcome<void> Shell::run(AppContext context) {
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return fail(fmt::format("cannot open display {}", display ? display : ""));
  }
  context_.emplace(std::move(context));

  std::string data_dir = (xdg_dir("XDG_DATA_HOME", ".local/share") / context_->config.identifier / "webview").string();
  std::string cache_dir = (xdg_dir("XDG_CACHE_HOME", ".cache") / context_->config.identifier / "webview").string();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                   "base-cache-directory", cache_dir.c_str(), nullptr);
  // The page's web process collects its garbage when its private memory passes 205 MB (0.4 of 512 MB):
  // left to itself, its JavaScript heap doubles before a full collection, so each refresh of a large
  // folder (100,000 entries: about 55 MB of the page's memory) kept the listings before it until
  // then. Above 154 MB it drops only caches. Both are checked every 30 s (WebKit's interval). No
  // kill threshold is set, so the process is never ended for its size beyond WebKit's own default.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, 512);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.3);
  webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.4);
  web_context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                 "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(data);
  std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(web_context_, scheme.c_str(), serve_asset, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(ShellCallbacks::automation_started), this);
  }

  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(context_->icon_png.data()),
                              context_->icon_png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_default_icon(icon);
  }
  g_object_unref(loader);

  for (const auto& cfg : context_->config.windows)
    open_window({cfg.label, cfg.url, cfg.title, cfg.width, cfg.height, std::nullopt}, true);
  if (windows_.empty()) return {};
  gtk_main();
  return {};
}

}  // namespace brackmoor::desktop
