// Window geometry for the page's cross-window drag, and files dropped onto a window from the desktop.
// Both speak physical pixels: GTK's logical pixels times the window's scale factor.
#include <fmt/format.h>

#include "desktop/shell.hpp"

namespace brackmoor::desktop {

namespace {

json rect(int x, int y, int w, int h) { return json{{"x", x}, {"y", y}, {"w", w}, {"h", h}}; }

constexpr const char* kDropEvent = "shell://drag-drop";

// Atoms are interned, so comparing them as pointers is enough to find the type in the list.
bool offers_files(GdkDragContext* ctx) {
  GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* t = gdk_drag_context_list_targets(ctx); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
  return false;
}

// The first motion of a drag reports "enter" and later ones "over", told apart by drag_inside.
// Returning TRUE claims the position as a drop zone; FALSE passes the drag on to the web view's
// own handler.
gboolean drag_motion(GtkWidget*, GdkDragContext* ctx, gint x, gint y, guint time, gpointer data) {
  if (!offers_files(ctx)) return FALSE;  // the web view's own drags
  auto* w = static_cast<Window*>(data);
  gdk_drag_status(ctx, GDK_ACTION_COPY, time);
  send_drop_event(*w, w->drag_inside ? "over" : "enter", x, y, {});
  w->drag_inside = true;
  return TRUE;
}

void drag_leave(GtkWidget* widget, GdkDragContext* ctx, guint, gpointer data) {
  if (!offers_files(ctx)) return;
  // Keeps the web view's own handler from acting on a leave for a file drag that is handled here.
  g_signal_stop_emission_by_name(widget, "drag-leave");
  auto* w = static_cast<Window*>(data);
  // GTK sends a leave right before every drop; only a leave that no drop follows is one.
  std::string label = w->label;
  Shell* shell = w->shell;
  // Posted, so that a drop following this leave can set its flag first. If the drop has even
  // completed by then, drag_inside is already false and no "leave" is sent. The label is captured,
  // not the pointer, because the window may be gone when this runs.
  Shell::post([shell, label] {
    Window* win = shell->find_window(label);
    if (!win || win->drop_in_progress || !win->drag_inside) return;
    win->drag_inside = false;
    send_drop_event(*win, "leave", 0, 0, {});
  });
}

gboolean drag_drop(GtkWidget* widget, GdkDragContext* ctx, gint, gint, guint time, gpointer data) {
  if (!offers_files(ctx)) return FALSE;
  auto* w = static_cast<Window*>(data);
  w->drop_in_progress = true;
  // Only requests the data; drag_data_received gets it and finishes the drop.
  gtk_drag_get_data(widget, ctx, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void drag_data_received(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, GtkSelectionData* selection, guint,
                        guint time, gpointer data) {
  auto* w = static_cast<Window*>(data);
  // Data that no file drop here asked for belongs to the web view, so its emission goes on.
  if (!w->drop_in_progress) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  w->drop_in_progress = false;
  w->drag_inside = false;
  std::vector<std::string> paths;
  if (gchar** uris = gtk_selection_data_get_uris(selection)) {
    // A URI that names no local file, such as a web address, converts to null and is skipped.
    for (gchar** u = uris; *u; ++u)
      if (gchar* file = g_filename_from_uri(*u, nullptr, nullptr)) {
        paths.emplace_back(file);
        g_free(file);
      }
    g_strfreev(uris);
  }
  // Sent even when no path was usable, so the page still learns that the drag is over; GTK is then
  // told that the drop failed. The FALSE after it tells the source not to delete its files.
  send_drop_event(*w, "drop", x, y, paths);
  gtk_drag_finish(ctx, !paths.empty(), FALSE, time);
}

}  // namespace

void send_drop_event(Window& w, const char* type, int x, int y, const std::vector<std::string>& paths) {
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w.view));
  // At scale 2 the logical point (120, 40) is sent as (240, 80).
  json payload = {{"type", type}, {"paths", paths}, {"position", {{"x", x * scale}, {"y", y * scale}}}};
  w.shell->deliver_event(kDropEvent, payload, &w.label);
}

void Shell::connect_file_drops(Window& w) {
  // The handlers keep the bare address of `w`, so it must neither move nor be destroyed while the
  // view can still emit these signals.
  g_signal_connect(w.view, "drag-motion", G_CALLBACK(drag_motion), &w);
  g_signal_connect(w.view, "drag-leave", G_CALLBACK(drag_leave), &w);
  g_signal_connect(w.view, "drag-drop", G_CALLBACK(drag_drop), &w);
  g_signal_connect(w.view, "drag-data-received", G_CALLBACK(drag_data_received), &w);
}

json window_geometry(Window& w) {
  int scale = gtk_widget_get_scale_factor(w.gtk_window);
  json geometry = {{"label", w.label}, {"scale", scale}};
  GdkWindow* top = gtk_widget_get_window(w.gtk_window);
  // A window not yet realized has no GdkWindow to measure, so both rectangles are zero.
  if (!top) {
    geometry["inner"] = rect(0, 0, 0, 0);
    geometry["outer"] = rect(0, 0, 0, 0);
    return geometry;
  }
  GdkRectangle frame{};
  gdk_window_get_frame_extents(top, &frame);
  int ox = 0, oy = 0;
  gdk_window_get_origin(top, &ox, &oy);
  int vx = 0, vy = 0;
  gtk_widget_translate_coordinates(GTK_WIDGET(w.view), w.gtk_window, 0, 0, &vx, &vy);
  GtkAllocation view{};
  gtk_widget_get_allocation(GTK_WIDGET(w.view), &view);
  // The view's corner is the window's origin plus the view's offset inside it: origin (100, 50),
  // offset (0, 30) and scale 2 give (200, 160). The outer rectangle comes from the frame,
  // decorations included.
  geometry["inner"] = rect((ox + vx) * scale, (oy + vy) * scale, view.width * scale, view.height * scale);
  geometry["outer"] = rect(frame.x * scale, frame.y * scale, frame.width * scale, frame.height * scale);
  return geometry;
}

}  // namespace brackmoor::desktop
