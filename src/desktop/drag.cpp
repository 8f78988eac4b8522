// Native drag-out of local files from a window to the desktop, with the page's drag image.
#include <sys/stat.h>

#include <fmt/format.h>

#include "desktop/shell.hpp"

namespace brackmoor::desktop {

namespace {

// One drag-out at a time per process: GTK drives a single pointer drag.
struct DragOut {
  // Null between drags. The signal handlers compare against it to tell this drag from one the web
  // view started itself.
  GdkDragContext* context = nullptr;
  // Must stay alive until the drag ends, since the drop target asks for the data only later.
  std::vector<std::string> uris;
};
DragOut current;

void data_get(GtkWidget* widget, GdkDragContext* ctx, GtkSelectionData* selection, guint, guint, gpointer) {
  if (ctx != current.context) return;  // the web view's own drag
  // Stops the web view's own handling from running afterwards and replacing the data set here.
  g_signal_stop_emission_by_name(widget, "drag-data-get");
  // GTK wants a null-terminated array. The pointers borrow from `current`, and GTK copies the
  // strings during the call.
  std::vector<gchar*> uris;
  for (auto& u : current.uris) uris.push_back(u.data());
  uris.push_back(nullptr);
  gtk_selection_data_set_uris(selection, uris.data());
}

void drag_end(GtkWidget* widget, GdkDragContext* ctx, gpointer) {
  if (ctx != current.context) return;
  g_signal_stop_emission_by_name(widget, "drag-end");
  // Forgets the context, so a later drag of the web view's own cannot be taken for this one.
  current = {};
}

// Returns a reference the caller must release, or null when the text is not a base64 image address
// or does not decode. In "data:image/png;base64,AAAA" decoding starts just after the comma.
GdkPixbuf* pixbuf_from_data_url(const std::string& url) {
  auto comma = url.find(',');
  if (!url.starts_with("data:image/") || comma == std::string::npos ||
      url.substr(0, comma).find(";base64") == std::string::npos)
    return nullptr;
  gsize size = 0;
  guchar* bytes = g_base64_decode(url.c_str() + comma + 1, &size);
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GdkPixbuf* pixbuf = nullptr;
  bool written = gdk_pixbuf_loader_write(loader, bytes, size, nullptr);
  // Close comes first in the condition because a loader must be closed even after a failed write.
  if (gdk_pixbuf_loader_close(loader, nullptr) && written) pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  // The loader owns the pixbuf, so without this reference it would go away with the loader.
  if (pixbuf) g_object_ref(pixbuf);
  g_object_unref(loader);
  g_free(bytes);
  return pixbuf;
}

}  // namespace

void add_drag_extension(Shell& shell) {
  shell.add_operation("drag.start", [](OpCall call) {
    Args args("drag.start", call.args);
    auto paths = args.texts("paths");
    if (!paths) return call.answer(std::move(paths).take_failure());
    if (paths->empty()) return call.answer(fail("nothing to drag"));
    std::vector<std::string> uris;
    for (const auto& p : *paths) {
      struct stat st {};
      // Every path is checked before the drag begins, so one bad path means no drag at all.
      if (p.empty() || p.front() != '/' || stat(p.c_str(), &st) != 0)
        return call.answer(fail(fmt::format("file not found: {}", p)));
      gchar* uri = g_filename_to_uri(p.c_str(), nullptr, nullptr);
      if (!uri) return call.answer(fail(fmt::format("file not found: {}", p)));
      uris.emplace_back(uri);
      g_free(uri);
    }

    GtkWidget* view = GTK_WIDGET(call.sender.view);
    // The mark on the view keeps the handlers from being connected again on each drag.
    if (!g_object_get_data(G_OBJECT(view), "brackmoor-drag-out")) {
      g_signal_connect(view, "drag-data-get", G_CALLBACK(data_get), nullptr);
      g_signal_connect(view, "drag-end", G_CALLBACK(drag_end), nullptr);
      g_object_set_data(G_OBJECT(view), "brackmoor-drag-out", GINT_TO_POINTER(1));
    }
    GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_uri_targets(targets, 0);
    GdkDragContext* ctx =
        gtk_drag_begin_with_coordinates(view, targets, GDK_ACTION_COPY, 1, nullptr, -1, -1);
    gtk_target_list_unref(targets);
    if (!ctx) return call.answer(fail("the drag could not start"));
    current = {ctx, std::move(uris)};
    std::string icon = call.args.contains("icon") && call.args["icon"].is_string() ? call.args["icon"].get<std::string>() : "";
    if (GdkPixbuf* pixbuf = pixbuf_from_data_url(icon)) {
      // Centres the image on the pointer: a 64 by 32 image gets its hot spot at 32, 16.
      gtk_drag_set_icon_pixbuf(ctx, pixbuf, gdk_pixbuf_get_width(pixbuf) / 2, gdk_pixbuf_get_height(pixbuf) / 2);
      g_object_unref(pixbuf);
    } else {
      gtk_drag_set_icon_default(ctx);
    }
    // Answers once the drag has begun, without waiting for the drop.
    call.answer(json(nullptr));
  });
}

}  // namespace brackmoor::desktop
