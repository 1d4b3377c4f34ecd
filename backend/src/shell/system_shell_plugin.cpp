/*
 * Supplies a page script that turns plain left clicks on "_blank" links into posted open requests.
 */
#include "shell/system_shell_plugin.h"

namespace kelvane_viewer_lib::shell {
namespace {

// The handler name in the script must match kMessageHandlerName; closest() also finds the link
// when the click lands on an element inside it.
constexpr const char* kLinkScript = R"JS((function () {
  document.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0) return;
    var target = event.target;
    var link = target && target.closest ? target.closest('a') : null;
    if (!link || link.target !== '_blank' || !link.href) return;
    event.preventDefault();
    window.webkit.messageHandlers.kelvane.postMessage({ cmd: 'plugin:shell|open', args: { path: link.href } });
  });
})();
)JS";

}  // namespace

Plugin system_shell_plugin() { return Plugin{"shell", kLinkScript}; }

}  // namespace kelvane_viewer_lib::shell
