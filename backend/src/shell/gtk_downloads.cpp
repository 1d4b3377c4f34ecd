// Files the page downloads (its recordings) go to the folder the user chose in the page's
// settings, when there is one and it exists; otherwise WebKit's default place applies. The page
// tells the window the folder through a message handler of the window's own, on the window's
// thread, so no command and no other thread is involved.

#include "log/log.h"
#include "shell/gtk_parts.h"

#include <memory>
#include <string>

namespace kelvane_viewer_lib::shell::gtk {
namespace {

constexpr const char* kHandlerName = "kelvaneWindow";

spdlog::logger& logger() {
  static spdlog::logger& instance = log::target("kelvane_viewer_lib::shell");
  return instance;
}

// Touched only on the window's thread.
struct DownloadFolder {
  std::string path;  // absolute; empty: WebKit's default
};

void on_window_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto& folder = *static_cast<DownloadFolder*>(data);
  JSCValue* message = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_object(message)) return;
  JSCValue* value = jsc_value_object_get_property(message, "recordingsFolder");
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    // Only an absolute path: a relative one would depend on where the program was started.
    folder.path = g_path_is_absolute(text) ? text : "";
    g_free(text);
  }
  g_object_unref(value);
}

gboolean decide_destination(WebKitDownload* download, const gchar* suggested, gpointer data) {
  const auto& folder = *static_cast<const DownloadFolder*>(data);
  if (folder.path.empty()) return FALSE;
  if (!g_file_test(folder.path.c_str(), G_FILE_TEST_IS_DIR)) {
    logger().warn("Recordings folder {} is not a folder; the download goes to the default place", folder.path);
    return FALSE;
  }
  // The name comes from the page: only its last part, so it cannot leave the folder.
  char* name = g_path_get_basename(suggested && *suggested ? suggested : "download");
  const bool usable = std::string(name) != "." && std::string(name) != ".." && std::string(name) != G_DIR_SEPARATOR_S;
  char* path = g_build_filename(folder.path.c_str(), usable ? name : "download", nullptr);
  webkit_download_set_destination(download, path);
  logger().info("Download saved as {}", path);
  g_free(path);
  g_free(name);
  return TRUE;
}

void on_download(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination), data);
}

}  // namespace

void install_download_folder(WebKitWebContext* web_context, WebKitUserContentManager* manager) {
  auto* folder = new DownloadFolder{};  // lives as long as the window: until the process ends
  const std::string signal = std::string("script-message-received::") + kHandlerName;
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_window_message), folder);
  webkit_user_content_manager_register_script_message_handler(manager, kHandlerName);
  g_signal_connect(web_context, "download-started", G_CALLBACK(on_download), folder);
}

}  // namespace kelvane_viewer_lib::shell::gtk
