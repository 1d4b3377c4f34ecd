/* The memory floor of the window: a bare GTK 3 window with one WebKitGTK web view showing a
 * small static page, drawn the way the viewer's window draws without a GPU (no GL, no
 * compositing). Nothing else: no page scheme, no script bridge, no menu. bench/memory.sh builds
 * it and measures its three processes; whatever the viewer holds above it is ours.
 *
 *   kv-memory-floor [--accelerated]
 *
 * Prints "floor: page loaded" on standard output once the page has loaded; runs until killed or
 * its window is closed. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char *const kPage =
    "<!doctype html><html><head><meta charset=utf-8><title>floor</title>"
    "<style>body{font-family:sans-serif;background:#111;color:#ddd;margin:2rem}</style></head>"
    "<body><h1>Floor</h1><p>A small static page.</p></body></html>";

static void on_load_changed(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
  (void)view;
  (void)data;
  if (event != WEBKIT_LOAD_FINISHED) return;
  printf("floor: page loaded\n");
  fflush(stdout);
}

int main(int argc, char **argv) {
  gboolean accelerated = argc > 1 && strcmp(argv[1], "--accelerated") == 0;
  gtk_init(&argc, &argv);

  WebKitSettings *settings = webkit_settings_new_with_settings("enable-javascript", TRUE, NULL);
  /* The viewer's choice on a machine without a GPU render node (rendering_choice.cpp). */
  if (!accelerated) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  GtkWidget *view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings, NULL));
  g_object_unref(settings);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);

  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_container_add(GTK_CONTAINER(window), view);

  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
