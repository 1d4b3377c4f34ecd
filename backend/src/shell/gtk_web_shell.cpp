#include "shell/web_shell.h"

#include "commands/recording.h"
#include "log/log.h"
#include "picture/decoder_factory.h"
#include "picture/picture_host.h"
#include "shell/gtk_parts.h"
#include "shell/gtk_picture_host.h"
#include "shell/picture_choice.h"
#include "shell/rendering_choice.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace kelvane_viewer_lib::shell {
namespace {

spdlog::logger& logger() {
  static spdlog::logger& instance = log::target("kelvane_viewer_lib::shell");
  return instance;
}

// What the window's callbacks need; lives until the process ends.
struct RunningShell {
  AppContext context;
  WebShellHooks hooks;
  WebKitWebView* view = nullptr;
};

std::string data_path(const char* base, const std::string& identifier) {
  char* path = g_build_filename(base, identifier.c_str(), nullptr);
  std::string result = path;
  g_free(path);
  return result;
}

// The page speaks the user's language (navigator.languages): the languages the environment names
// (LANGUAGE, LC_ALL, LC_MESSAGES, LANG), as language tags. WebKit would otherwise go by the
// process's locale, which is "C" when the named locale is not installed.
void set_system_languages(WebKitWebContext* web_context) {
  std::vector<std::string> tags;
  for (const gchar* const* name = g_get_language_names(); *name; ++name) {
    std::string tag = *name;
    if (tag == "C" || tag == "POSIX" || tag.find_first_of(".@") != std::string::npos) continue;
    std::replace(tag.begin(), tag.end(), '_', '-');
    if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(tag);
  }
  if (tags.empty()) return;
  std::vector<const gchar*> list;
  for (const auto& tag : tags) list.push_back(tag.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_preferred_languages(web_context, list.data());
}

// The page's local storage must outlive the process: a persistent store in the user's data
// directory for the application's identifier.
WebKitWebContext* persistent_web_context(const AppIdentity& identity) {
  const std::string data = data_path(g_get_user_data_dir(), identity.identifier);
  const std::string cache = data_path(g_get_user_cache_dir(), identity.identifier);
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  set_system_languages(web_context);
  return web_context;
}

// Only the page's own addresses may be shown: anything else loaded into the window would reach
// the command bridge.
bool is_page_address(const std::string& uri, const AppContext& context) {
  const std::string root = context.root_address();
  return uri.starts_with(root) || uri.starts_with("blob:" + root) || uri == "about:blank";
}

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                       gpointer data) {
  const auto& shell = *static_cast<RunningShell*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri && is_page_address(uri, shell.context)) return FALSE;
  logger().warn("Navigation to {} refused: the window shows only the application's page", uri ? uri : "");
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void reload_after_crash(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  logger().warn("Web content process ended (reason {}); reloading the page", static_cast<int>(reason));
  webkit_web_view_reload(view);
}

WebKitWebView* automation_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<RunningShell*>(data)->view;
}

void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  const auto& identity = static_cast<RunningShell*>(data)->context.identity;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, identity.product_name.c_str());
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(automation_web_view), data);
}

void set_default_icon(const WindowConfig& window) {
  GBytes* pixels = g_bytes_new_static(window.icon_rgba.data(), window.icon_rgba.size());
  GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4);
  gtk_window_set_default_icon(icon);
  g_object_unref(icon);
  g_bytes_unref(pixels);
}

WebKitWebView* create_web_view(RunningShell& shell, bool automation, const RenderingChoice& rendering) {
  WebKitWebContext* web_context = persistent_web_context(shell.context.identity);
  gtk::install_page_scheme(web_context, shell.context, shell.hooks);
  if (automation) {
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect(web_context, "automation-started", G_CALLBACK(automation_started), &shell);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  gtk::install_script_bridge(content, shell.hooks);
  gtk::install_download_folder(web_context, content);

  WebKitSettings* settings = webkit_settings_new_with_settings("enable-javascript", TRUE, nullptr);
  if (!rendering.accelerated) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  logger().info("Web view drawing: {} ({})", rendering.accelerated ? "accelerated" : "without GL", rendering.reason);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                            "user-content-manager", content, "settings", settings,
                                            "is-controlled-by-automation", automation ? TRUE : FALSE,
                                            nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(web_context);

  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), &shell);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(reload_after_crash), nullptr);
  return view;
}

}  // namespace

std::string run_web_shell(const AppContext& context, WebShellHooks hooks, bool automation) {
  // The program name becomes the window's class (X11) and application id (Wayland): the desktop
  // entry, named after the identifier, is how a desktop finds the window's name and icon.
  g_set_prgname(context.identity.identifier.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return "cannot open the display";
  g_set_application_name(context.identity.product_name.c_str());
  set_default_icon(context.window);

  auto* shell = new RunningShell{context, std::move(hooks)};  // never freed: the process ends first
  const RenderingFacts rendering = read_rendering_facts();
  picture::PicturePath picture_path = with_native_decoder(choose_picture_path(read_picture_setting()));
  // Never freed, like the shell: the decoder and widget live until the process ends.
  gtk::GtkPictureHost* picture_host = nullptr;
  if (picture_path.native) {
    try {
      picture_host = new gtk::GtkPictureHost();
    } catch (const std::exception& error) {
      picture_path = {false, picture::decoder_unavailable(error)};
    }
  }
  logger().info("{}", picture_log_line(picture_path));
  shell->view = create_web_view(*shell, automation, choose_rendering(rendering));

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window, context.window.label.c_str());
  gtk_window_set_role(GTK_WINDOW(window), context.window.label.c_str());
  gtk_window_set_title(GTK_WINDOW(window), context.window.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), context.window.width, context.window.height);
  gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
  gtk::remember_window_placement(GTK_WINDOW(window), context);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk::install_folder_chooser(GTK_WINDOW(window));
  // window.close() from the page, or a WebDriver closing the window.
  g_signal_connect_swapped(shell->view, "close", G_CALLBACK(gtk_widget_destroy), window);

  GtkWidget* layout = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(layout), gtk::standard_menu_bar(GTK_WINDOW(window), shell->view), FALSE, FALSE, 0);
  GtkWidget* page = picture_host ? gtk::picture_above_web_view(shell->view, picture_host->widget())
                                 : GTK_WIDGET(shell->view);
  gtk_box_pack_start(GTK_BOX(layout), page, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), layout);

  // Before the page loads: its first command may ask for the path.
  picture::install_picture_host(picture_host, picture_path);
  webkit_web_view_load_uri(shell->view, context.root_address().c_str());
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  gtk_widget_grab_focus(GTK_WIDGET(shell->view));

  gtk_main();
  // The window is gone, so waiting for the disk holds nothing up: a running recording is finished
  // and playable.
  commands::recording::finish_at_exit();
  // The window is closed: end here, without destructors, so an open stream is simply dropped.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(0);
}

}  // namespace kelvane_viewer_lib::shell
