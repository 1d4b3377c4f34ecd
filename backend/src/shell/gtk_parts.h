#pragma once

// The pieces of the GTK/WebKitGTK shell, put together by gtk_web_shell.cpp.

#include "shell/app_context.h"
#include "shell/web_shell.h"

#include <webkit2/webkit2.h>

namespace kelvane_viewer_lib::shell::gtk {

// Serves the page under the context's scheme, registered as secure and CORS-enabled so that the
// page is a secure context (WebCodecs, the Clipboard API). `hooks` must outlive the web context.
void install_page_scheme(WebKitWebContext* web_context, const AppContext& context, const WebShellHooks& hooks);

// Registers the message handler with reply and adds the page scripts. `hooks` must outlive the
// content manager.
void install_script_bridge(WebKitUserContentManager* manager, const WebShellHooks& hooks);

// The standard menu: Quit, and the edit actions applied to the web view. No accelerators or
// mnemonics, so every key reaches the page (the session screen forwards them to the remote side).
GtkWidget* standard_menu_bar(GtkWindow* window, WebKitWebView* view);

// Downloads of the page go to the folder the page names through window.webkit.messageHandlers.
// kelvaneWindow.postMessage({recordingsFolder}) (an absolute path; empty: WebKit's default place).
void install_download_folder(WebKitWebContext* web_context, WebKitUserContentManager* manager);

// The system's folder chooser for the choose_folder command, over `window`; the system's downloads
// folder as where recordings go when the page names none.
void install_folder_chooser(GtkWindow* window);

// Gives the window the size, position and maximised state it had when it was last closed (a
// position off every monitor is not used), and keeps them again when it closes.
void remember_window_placement(GtkWindow* window, const AppContext& context);

// The native picture's widget laid over the web view, taking no input: the web view draws as it
// does without a picture (no compositing needed), and the picture's widget paints only where the
// page reports the picture and leaves the page's floating elements visible. Returns the overlay
// holding both.
GtkWidget* picture_above_web_view(WebKitWebView* view, GtkWidget* picture);

}  // namespace kelvane_viewer_lib::shell::gtk
