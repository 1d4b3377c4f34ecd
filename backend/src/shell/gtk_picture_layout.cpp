#include "shell/gtk_parts.h"

namespace kelvane_viewer_lib::shell::gtk {

GtkWidget* picture_under_web_view(WebKitWebView* view, GtkWidget* picture) {
  const GdkRGBA transparent{0, 0, 0, 0};
  webkit_web_view_set_background_color(view, &transparent);
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), picture);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), GTK_WIDGET(view));
  // The web view takes every event; the picture below only paints.
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), GTK_WIDGET(view), FALSE);
  return overlay;
}

}  // namespace kelvane_viewer_lib::shell::gtk
