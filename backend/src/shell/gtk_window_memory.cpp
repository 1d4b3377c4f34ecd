// The window comes back as it was left: its size, its position where the desktop reports and
// honours one, and whether it was maximised, kept in a small key file in the user's configuration
// directory for the application's identifier.

#include "log/log.h"
#include "shell/gtk_parts.h"
#include "shell/window_placement.h"

#include <string>

namespace kelvane_viewer_lib::shell::gtk {
namespace {

constexpr const char* kGroup = "window";

spdlog::logger& logger() {
  static spdlog::logger& instance = log::target("kelvane_viewer_lib::shell");
  return instance;
}

// What the window looks like now; updated from its events (no file access), written at close.
struct WindowMemory {
  // The path is fixed at startup, so closing the window needs no lookup.
  std::string path;
  WindowPlacement latest;
  // Stays false until an event alters something; on_destroy then leaves the file untouched.
  bool changed = false;
};

std::string placement_file(const std::string& identifier) {
  char* path = g_build_filename(g_get_user_config_dir(), identifier.c_str(), "window.ini", nullptr);
  std::string result = path;
  g_free(path);
  return result;
}

// Gives nothing when the file cannot be loaded or either size key is unreadable. A file with
// width, height and x but no y still gives a size, only without a frame.
std::optional<WindowPlacement> read_placement(const std::string& path) {
  GKeyFile* file = g_key_file_new();
  GError* error = nullptr;
  std::optional<WindowPlacement> placement;
  if (g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, &error)) {
    // Only ever clears ok, so one flag collects the failures of several keys; the 0 returned for a
    // missing key is then never used.
    auto integer = [&](const char* key, bool& ok) {
      GError* missing = nullptr;
      const int value = g_key_file_get_integer(file, kGroup, key, &missing);
      if (missing) {
        ok = false;
        g_error_free(missing);
      }
      return value;
    };
    bool size_ok = true;
    WindowPlacement read;
    read.width = integer("width", size_ok);
    read.height = integer("height", size_ok);
    bool frame_ok = true;
    ScreenRect frame{integer("x", frame_ok), integer("y", frame_ok), integer("frame-width", frame_ok),
                     integer("frame-height", frame_ok)};
    if (frame_ok) read.frame = frame;
    // A missing key reads as false, so it needs no flag of its own.
    read.maximized = g_key_file_get_boolean(file, kGroup, "maximized", nullptr);
    if (size_ok) placement = read;
  } else if (!g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT)) {
    logger().warn("Window placement not read from {}: {}", path, error->message);
  }
  if (error) g_error_free(error);
  g_key_file_unref(file);
  return placement;
}

// Failures are only logged, as the window is already closing. Without a frame its four keys are
// left out, which read_placement takes as no known position.
void write_placement(const std::string& path, const WindowPlacement& placement) {
  GKeyFile* file = g_key_file_new();
  g_key_file_set_integer(file, kGroup, "width", placement.width);
  g_key_file_set_integer(file, kGroup, "height", placement.height);
  if (placement.frame) {
    g_key_file_set_integer(file, kGroup, "x", placement.frame->x);
    g_key_file_set_integer(file, kGroup, "y", placement.frame->y);
    g_key_file_set_integer(file, kGroup, "frame-width", placement.frame->width);
    g_key_file_set_integer(file, kGroup, "frame-height", placement.frame->height);
  }
  g_key_file_set_boolean(file, kGroup, "maximized", placement.maximized);
  char* directory = g_path_get_dirname(path.c_str());
  GError* error = nullptr;
  // Also succeeds when the directory already exists; a new one is open to the user alone.
  if (g_mkdir_with_parents(directory, 0700) != 0) {
    logger().warn("Window placement not kept: cannot create {}", directory);
  } else if (!g_key_file_save_to_file(file, path.c_str(), &error)) {
    logger().warn("Window placement not kept in {}: {}", path, error->message);
    g_error_free(error);
  }
  g_free(directory);
  g_key_file_unref(file);
}

// All rectangles share one coordinate space: with a 1920 wide monitor on the left, the one to its
// right starts at x 1920.
std::vector<ScreenRect> monitors(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  std::vector<ScreenRect> found;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkRectangle area;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
    found.push_back({area.x, area.y, area.width, area.height});
  }
  return found;
}

// Runs on every move and resize, so it only updates memory. Returning FALSE lets GTK's own
// handling go on.
gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
  auto& memory = *static_cast<WindowMemory*>(data);
  // A maximised window's size is the screen's: the size to come back to is the one before.
  GtkWindow* window = GTK_WINDOW(widget);
  // Either sign is enough to skip the event, leaving the last normal size and frame in place.
  if (memory.latest.maximized || gtk_window_is_maximized(window)) return FALSE;
  // This size leaves out the window manager's decorations, matching what
  // gtk_window_set_default_size expects at the next start.
  gtk_window_get_size(window, &memory.latest.width, &memory.latest.height);
  ScreenRect frame;
  gtk_window_get_position(window, &frame.x, &frame.y);
  GdkWindow* surface = gtk_widget_get_window(widget);
  if (surface) {
    GdkRectangle outer;
    // The outer size includes the decorations, so the frame can be larger than the width and
    // height kept beside it.
    gdk_window_get_frame_extents(surface, &outer);
    frame.width = outer.width;
    frame.height = outer.height;
  } else {
    // Without a GDK window there are no extents to ask for, so the inner size stands in.
    frame.width = memory.latest.width;
    frame.height = memory.latest.height;
  }
  memory.latest.frame = frame;
  memory.changed = true;
  return FALSE;
}

gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto& memory = *static_cast<WindowMemory*>(data);
  // The event also reports other changes, such as focus; the mask keeps those from marking the
  // placement as changed.
  if (event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) {
    memory.latest.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    memory.changed = true;
  }
  return FALSE;
}

// Once, as the window goes: a few hundred bytes, written as the process ends.
void on_destroy(GtkWidget*, gpointer data) {
  // The three handlers share this one object, and it is freed here, after the last write.
  auto* memory = static_cast<WindowMemory*>(data);
  if (memory->changed) write_placement(memory->path, memory->latest);
  delete memory;
}

}  // namespace

// Call it before the window is shown and after the configured default size is set, since a kept
// size replaces that one. Size, position and maximised state are restored separately, so a refused
// size does not stop the others.
void remember_window_placement(GtkWindow* window, const AppContext& context) {
  auto* memory = new WindowMemory{placement_file(context.identity.identifier), {}, false};
  // Starts from the configured size, so a window that is maximised before any normal size was
  // noted still writes a usable width and height instead of zeros.
  memory->latest.width = context.window.width;
  memory->latest.height = context.window.height;

  if (auto kept = read_placement(memory->path)) {
    if (restorable_size(kept->width, kept->height)) {
      gtk_window_set_default_size(window, kept->width, kept->height);
      memory->latest.width = kept->width;
      memory->latest.height = kept->height;
    }
    // Checked against the monitors present now, as one may have gone since the last run. If
    // refused, the desktop places the window and the old frame is not carried over.
    if (kept->frame && reachable_on(*kept->frame, monitors(window))) {
      gtk_window_move(window, kept->frame->x, kept->frame->y);
      memory->latest.frame = kept->frame;
    }
    // Comes after size and position, so leaving the maximised state has them to return to. The
    // flag in memory is left to on_state.
    if (kept->maximized) gtk_window_maximize(window);
  }

  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), memory);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_state), memory);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), memory);
}

}  // namespace kelvane_viewer_lib::shell::gtk
