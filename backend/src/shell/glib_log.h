#pragma once

namespace kelvane_viewer_lib::shell {

// Sends every message GLib, GTK, GStreamer and WebKit log (GLib's structured log writer) through
// our logger: target `kelvane_viewer_lib::shell::glib`, the GLib domain as the field `domain`,
// ERROR and CRITICAL as error, WARNING as warn, MESSAGE and INFO as info, DEBUG as debug. So
// KELVANE_LOG filters them like our own lines, and G_MESSAGES_DEBUG plays no part. GLib allows
// one writer per process: call this once, right after log::install().
void route_glib_logs();

}  // namespace kelvane_viewer_lib::shell
