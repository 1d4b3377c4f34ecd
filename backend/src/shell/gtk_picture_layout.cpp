#include "shell/gtk_parts.h"

namespace kelvane_viewer_lib::shell::gtk {

GtkWidget* picture_above_web_view(WebKitWebView* view, GtkWidget* picture) {
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), picture);
  // Input goes through the picture to the page (the picture's widget also has an empty input
  // shape, which pointer events need).
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), picture, TRUE);
  return overlay;
}

}  // namespace kelvane_viewer_lib::shell::gtk
