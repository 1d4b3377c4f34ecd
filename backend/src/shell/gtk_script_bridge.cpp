/*
 * Carries the page's calls to the application's command hook and each answer back to the page's
 * promise. A message arrives in on_message, which reads the command name and arguments and passes
 * them to hooks.on_command with a callback that holds a shared PendingReply. Answering wraps the
 * outcome in a Delivery, and deliver turns it into a JavaScript value or an error on the main
 * context. The signal keeps only a pointer to the hooks, so they must outlive the content manager.
 */
#include "shell/gtk_parts.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace kelvane_viewer_lib::shell::gtk {
namespace {

// One answer on its way to the window's thread, where WebKit objects may be touched.
struct Delivery {
  // Both pointers carry the references PendingReply took, and deliver gives them back, so each
  // Delivery has to run exactly once.
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::optional<bridge::Outcome> outcome;  // nothing: release without answering
};

JSCValue* to_js_value(JSCContext* context, const nlohmann::ordered_json& value) {
  if (value.is_string()) {
    // Strings (get_frame's base64 text) skip the JSON round trip.
    const auto& text = value.get_ref<const std::string&>();
    // The length is passed along, so text with a zero byte inside is not cut short.
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    JSCValue* result = jsc_value_new_string_from_bytes(context, bytes);
    g_bytes_unref(bytes);
    return result;
  }
  // Invalid UTF-8 becomes replacement characters; with the default handler dump would throw here,
  // inside a GLib callback.
  const std::string json = value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  return jsc_value_new_from_json(context, json.c_str());
}

// Owns the Delivery from here on. Value, error and empty outcome all reach the two releases at the
// end.
gboolean deliver(gpointer data) {
  std::unique_ptr<Delivery> delivery(static_cast<Delivery*>(data));
  if (delivery->outcome) {
    if (delivery->outcome->ok) {
      JSCValue* value = to_js_value(delivery->context, delivery->outcome->value);
      webkit_script_message_reply_return_value(delivery->reply, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(delivery->reply, delivery->outcome->error.c_str());
    }
  }
  webkit_script_message_reply_unref(delivery->reply);
  g_object_unref(delivery->context);
  return G_SOURCE_REMOVE;
}

// The page's pending promise. Answered once from any thread; the answer is handed to the window's
// thread, which never waits for it.
class PendingReply {
 public:
  // Takes its own references, because the answer may come long after on_message has returned.
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  // If the last copy of the callback goes away unanswered, an empty outcome is still posted, so
  // the references are dropped on the window's thread too.
  ~PendingReply() {
    if (!answered_.exchange(true)) post(std::nullopt);
  }

  // The exchange lets only the first answer through; a second one is discarded.
  void answer(bridge::Outcome outcome) {
    if (!answered_.exchange(true)) post(std::move(outcome));
  }

 private:
  // On the thread that owns the main context deliver runs inside this call; from another thread it
  // is queued.
  void post(std::optional<bridge::Outcome> outcome) {
    g_main_context_invoke(nullptr, deliver, new Delivery{reply_, context_, std::move(outcome)});
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::atomic<bool> answered_{false};
};

// Gives an empty name when the message is not an object or its cmd is not a string; the hook is
// called even so.
std::string command_name(JSCValue* message) {
  if (!jsc_value_is_object(message)) return {};
  JSCValue* cmd = jsc_value_object_get_property(message, "cmd");
  std::string name;
  if (jsc_value_is_string(cmd)) {
    char* text = jsc_value_to_string(cmd);
    name = text;
    g_free(text);
  }
  g_object_unref(cmd);
  return name;
}

// The call's arguments as JSON; a call without them has an empty object.
nlohmann::json command_args(JSCValue* message) {
  if (!jsc_value_is_object(message)) return nlohmann::json::object();
  JSCValue* args = jsc_value_object_get_property(message, "args");
  nlohmann::json result = nlohmann::json::object();
  if (!jsc_value_is_undefined(args) && !jsc_value_is_null(args)) {
    if (char* json = jsc_value_to_json(args, 0)) {
      // Parsing without exceptions yields a discarded value on bad JSON, which then becomes an
      // empty object.
      result = nlohmann::json::parse(json, nullptr, false);
      if (result.is_discarded()) result = nlohmann::json::object();
      g_free(json);
    }
  }
  g_object_unref(args);
  return result;
}

// Returning TRUE tells WebKit that the reply is taken care of, possibly later.
gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
  const auto& hooks = *static_cast<const WebShellHooks*>(data);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
  hooks.on_command(command_name(message), command_args(message),
                   [pending](bridge::Outcome outcome) { pending->answer(std::move(outcome)); });
  return TRUE;
}

}  // namespace

void install_script_bridge(WebKitUserContentManager* manager, const WebShellHooks& hooks) {
  const std::string signal = std::string("script-message-with-reply-received::") + kMessageHandlerName;
  // Connected before the handler is registered, so no message can arrive without a receiver.
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_message), const_cast<WebShellHooks*>(&hooks));
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kMessageHandlerName, nullptr);
  for (const auto& source : hooks.page_scripts) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
  }
}

}  // namespace kelvane_viewer_lib::shell::gtk
