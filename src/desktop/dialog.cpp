// Native open and save panels, modal to the calling window. They run without a nested main loop:
// the answer goes out when the user responds.
#include <filesystem>
#include <string>
#include <vector>

#include "desktop/dialog_start.hpp"
#include "desktop/shell.hpp"

namespace brackmoor::desktop {

namespace {

struct PendingDialog {
  std::function<void(outcome<json>)> answer;
  bool multiple = false;
  bool recent = true;  // false: what is chosen stays out of the recent files (private keys)
};

// The chooser puts what it answers into the recent files, and does so later (it reads each file's
// type first). A choice that must stay out of them is taken out as it appears there, for a while.
struct KeepOutOfRecent {
  std::vector<std::string> uris;
  gulong handler = 0;
};

void drop_from_recent(KeepOutOfRecent* keep) {
  GtkRecentManager* manager = gtk_recent_manager_get_default();
  for (const auto& uri : keep->uris)
    if (gtk_recent_manager_has_item(manager, uri.c_str())) gtk_recent_manager_remove_item(manager, uri.c_str(), nullptr);
}

void on_recent_changed(GtkRecentManager*, gpointer data) { drop_from_recent(static_cast<KeepOutOfRecent*>(data)); }

gboolean stop_keeping_out(gpointer data) {
  auto* keep = static_cast<KeepOutOfRecent*>(data);
  drop_from_recent(keep);
  g_signal_handler_disconnect(gtk_recent_manager_get_default(), keep->handler);
  delete keep;
  return G_SOURCE_REMOVE;
}

void keep_out_of_recent(const json& paths) {
  auto* keep = new KeepOutOfRecent;
  for (const auto& p : paths) {
    gchar* uri = g_filename_to_uri(p.get<std::string>().c_str(), nullptr, nullptr);
    if (uri) keep->uris.emplace_back(uri);
    g_free(uri);
  }
  keep->handler = g_signal_connect(gtk_recent_manager_get_default(), "changed", G_CALLBACK(on_recent_changed), keep);
  drop_from_recent(keep);
  g_timeout_add_seconds(30, stop_keeping_out, keep);
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<PendingDialog*>(data);
  json result = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    json paths = json::array();
    for (GSList* f = files; f; f = f->next) {
      paths.push_back(static_cast<char*>(f->data));
      g_free(f->data);
    }
    g_slist_free(files);
    if (!pending->recent && !paths.empty()) keep_out_of_recent(paths);
    if (!paths.empty()) result = pending->multiple ? paths : paths.front();
  }
  pending->answer(std::move(result));
  delete pending;
  g_object_unref(dialog);
}

void show(OpCall& call, std::string_view operation, GtkFileChooserAction action, bool multiple) {
  if (const auto& stand_in = call.shell.dialog_answer())
    if (auto given = stand_in(operation, call.args)) return call.answer(std::move(*given));
  std::string title = call.args.contains("title") && call.args["title"].is_string()
                          ? call.args["title"].get<std::string>()
                          : std::string();
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.c_str(), GTK_WINDOW(call.sender.gtk_window), action, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (action == GTK_FILE_CHOOSER_ACTION_SAVE) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  std::optional<std::string> default_path;
  if (call.args.contains("defaultPath") && call.args["defaultPath"].is_string())
    default_path = call.args["defaultPath"].get<std::string>();
  const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  auto start = dialog_start(action == GTK_FILE_CHOOSER_ACTION_SAVE, default_path, g_get_home_dir(),
                            downloads ? downloads : "");
  if (start.folder) gtk_file_chooser_set_current_folder(chooser, start.folder->c_str());
  if (start.name) gtk_file_chooser_set_current_name(chooser, start.name->c_str());
  bool recent = !(call.args.contains("recent") && call.args["recent"].is_boolean() && !call.args["recent"].get<bool>());
  auto* pending = new PendingDialog{std::move(call.answer), multiple, recent};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

bool flag(const json& args, const char* key) { return args.contains(key) && args[key].is_boolean() && args[key].get<bool>(); }

}  // namespace

void add_dialog_extension(Shell& shell) {
  // Answers null when cancelled, a path, or (with `multiple`) a list of paths. `defaultPath` may be
  // absolute, "~/folder" for an open panel, or a bare name for a save panel; `recent` false keeps
  // the choice out of the recent files.
  shell.add_operation("dialog.open", [](OpCall call) {
    bool folders = flag(call.args, "directory");
    show(call, "dialog.open", folders ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
         flag(call.args, "multiple"));
  });
  shell.add_operation("dialog.save", [](OpCall call) { show(call, "dialog.save", GTK_FILE_CHOOSER_ACTION_SAVE, false); });
}

}  // namespace brackmoor::desktop
