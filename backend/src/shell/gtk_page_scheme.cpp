/*
 * Serves the application's scheme to WebKit out of the serve_page hook. install_page_scheme
 * registers answer_request with the hooks as its data, and each request then ends either in a
 * not-found error or in a 200 reply with the hook's body, type and headers. The body is moved
 * rather than copied on its way into the reply's stream.
 */
#include "shell/gtk_parts.h"

#include "log/log.h"

#include <libsoup/soup.h>

namespace kelvane_viewer_lib::shell::gtk {
namespace {

spdlog::logger& logger() {
  static spdlog::logger& instance = log::target("kelvane_viewer_lib::shell");
  return instance;
}

void answer_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& hooks = *static_cast<const WebShellHooks*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  logger().debug("Serving {}", path ? path : "/");
  auto response = hooks.serve_page(path ? path : "/");
  if (!response) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s not found", path ? path : "/");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // Read before the move on the next line, which leaves the old string without its contents.
  const gint64 length = static_cast<gint64>(response->body.size());
  auto* body = new std::string(std::move(response->body));
  // GBytes points into the heap string and deletes it when the last reference goes, so the text
  // lives as long as the stream needs it.
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer owned) { delete static_cast<std::string*>(owned); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* reply = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(reply, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(reply, response->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response->headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(reply, headers);  // takes the headers over
  webkit_uri_scheme_request_finish_with_response(request, reply);
  // These drop only our own references; WebKit and the stream hold theirs until the reply has been
  // read.
  g_object_unref(reply);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void install_page_scheme(WebKitWebContext* web_context, const AppContext& context, const WebShellHooks& hooks) {
  // WebKit keeps the bare pointer for later requests; the cast only fits gpointer, as
  // answer_request reads the hooks as const.
  webkit_web_context_register_uri_scheme(web_context, context.scheme.c_str(), answer_request,
                                         const_cast<WebShellHooks*>(&hooks), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, context.scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, context.scheme.c_str());
}

}  // namespace kelvane_viewer_lib::shell::gtk
