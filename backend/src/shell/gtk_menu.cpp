/*
 * Builds the menu bar from a File menu that closes the window and an Edit menu driven by a table
 * of WebKit editing commands. Each edit item carries its command name as object data, so one
 * handler serves the whole table.
 */
#include "shell/gtk_parts.h"

namespace kelvane_viewer_lib::shell::gtk {
namespace {

struct EditAction {
  const char* label;
  const char* command;
};

constexpr EditAction kEditActions[] = {
    {"Undo", WEBKIT_EDITING_COMMAND_UNDO}, {"Redo", WEBKIT_EDITING_COMMAND_REDO},
    {"Cut", WEBKIT_EDITING_COMMAND_CUT},   {"Copy", WEBKIT_EDITING_COMMAND_COPY},
    {"Paste", WEBKIT_EDITING_COMMAND_PASTE}, {"Select All", WEBKIT_EDITING_COMMAND_SELECT_ALL},
};

// Returns the inner menu, not the item on the bar, because that is what the caller appends entries
// to.
GtkWidget* submenu(GtkWidget* bar, const char* label) {
  GtkWidget* item = gtk_menu_item_new_with_label(label);
  GtkWidget* menu = gtk_menu_new();
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
  gtk_menu_shell_append(GTK_MENU_SHELL(bar), item);
  return menu;
}

}  // namespace

GtkWidget* standard_menu_bar(GtkWindow* window, WebKitWebView* view) {
  // F10 would open the menu bar and never reach the page.
  g_object_set(gtk_settings_get_default(), "gtk-menu-bar-accel", nullptr, nullptr);

  GtkWidget* bar = gtk_menu_bar_new();
  GtkWidget* file = submenu(bar, "File");
  GtkWidget* quit = gtk_menu_item_new_with_label("Quit");
  // Swapped, so the handler receives the window as its first argument; a plain connect would
  // destroy the menu item instead.
  g_signal_connect_swapped(quit, "activate", G_CALLBACK(gtk_widget_destroy), window);
  gtk_menu_shell_append(GTK_MENU_SHELL(file), quit);

  GtkWidget* edit = submenu(bar, "Edit");
  for (const auto& action : kEditActions) {
    GtkWidget* item = gtk_menu_item_new_with_label(action.label);
    // Only the pointer is stored, which is enough because the command names are string literals.
    g_object_set_data(G_OBJECT(item), "editing-command", const_cast<char*>(action.command));
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer web_view) {
                       auto* command = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "editing-command"));
                       webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(web_view), command);
                     }),
                     view);
    gtk_menu_shell_append(GTK_MENU_SHELL(edit), item);
  }
  return bar;
}

}  // namespace kelvane_viewer_lib::shell::gtk
