// The settings' "Choose…" button: the page calls choose_folder, which opens the system's folder
// chooser over the window. The command waits on the pool; the chooser runs on the window's thread
// without a nested main loop, so the window keeps drawing while it is open.

#include "commands/recording.h"
#include "shell/gtk_parts.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace kelvane_viewer_lib::shell::gtk {
namespace {

struct ChooserCall {
  GtkWindow* window;
  std::string current;
  std::function<void(std::optional<std::string>)> done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* call = static_cast<ChooserCall*>(data);
  std::optional<std::string> picked;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (char* folder = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      picked = folder;
      g_free(folder);
    }
  }
  call->done(std::move(picked));
  delete call;
  g_object_unref(dialog);
}

gboolean open_chooser(gpointer data) {
  auto* call = static_cast<ChooserCall*>(data);
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      "Save recordings in", call->window, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Choose", "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  if (g_path_is_absolute(call->current.c_str()) && g_file_test(call->current.c_str(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), call->current.c_str());
  }
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), call);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  return G_SOURCE_REMOVE;
}

}  // namespace

void install_folder_chooser(GtkWindow* window) {
  if (const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) {
    commands::recording::set_default_folder(downloads);
  }
  commands::recording::install_folder_chooser(
      [window](std::string current, std::function<void(std::optional<std::string>)> done) {
        g_main_context_invoke(nullptr, open_chooser, new ChooserCall{window, std::move(current), std::move(done)});
      });
}

}  // namespace kelvane_viewer_lib::shell::gtk
