// Native open and save panels, modal to the calling window. They run without a nested main loop:
// the answer goes out when the user responds.
#include <filesystem>

#include "desktop/shell.hpp"

namespace brackmoor::desktop {

namespace {

struct PendingDialog {
  std::function<void(outcome<json>)> answer;
  bool multiple = false;
};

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
  if (call.args.contains("defaultPath") && call.args["defaultPath"].is_string()) {
    std::filesystem::path p = call.args["defaultPath"].get<std::string>();
    if (p.is_absolute()) {
      if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
        gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
        gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
      } else {
        gtk_file_chooser_set_current_folder(chooser, p.c_str());
      }
    } else if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
      gtk_file_chooser_set_current_name(chooser, p.c_str());
    }
  }
  auto* pending = new PendingDialog{std::move(call.answer), multiple};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

bool flag(const json& args, const char* key) { return args.contains(key) && args[key].is_boolean() && args[key].get<bool>(); }

}  // namespace

void add_dialog_extension(Shell& shell) {
  // Answers null when cancelled, a path, or (with `multiple`) a list of paths.
  shell.add_operation("dialog.open", [](OpCall call) {
    bool folders = flag(call.args, "directory");
    show(call, "dialog.open", folders ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
         flag(call.args, "multiple"));
  });
  shell.add_operation("dialog.save", [](OpCall call) { show(call, "dialog.save", GTK_FILE_CHOOSER_ACTION_SAVE, false); });
}

}  // namespace brackmoor::desktop
