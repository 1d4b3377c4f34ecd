/*
 * Gathers facts about the machine, then picks the rendering from those facts alone, the first
 * matching rule winning.
 */
#include "shell/rendering_choice.h"

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace kelvane_viewer_lib::shell {

RenderingChoice choose_rendering(const RenderingFacts& facts) {
  // The override is tested first, so "on" accelerates even without a render node.
  if (facts.override_setting == "on") return {true, "KV_HARDWARE_ACCELERATION=on"};
  if (facts.override_setting == "off") return {false, "KV_HARDWARE_ACCELERATION=off"};
  if (facts.software_gl_forced) return {false, "LIBGL_ALWAYS_SOFTWARE is set: GL would run on the processor"};
  if (!facts.gpu_render_node) return {false, "no GPU render node: GL would run on the processor"};
  return {true, "a GPU render node is present"};
}

RenderingFacts read_rendering_facts() {
  RenderingFacts facts;
  if (const char* setting = std::getenv("KV_HARDWARE_ACCELERATION")) facts.override_setting = setting;
  if (const char* software = std::getenv("LIBGL_ALWAYS_SOFTWARE")) {
    const std::string_view value(software);
    // Any other value counts as set, even "false".
    facts.software_gl_forced = !value.empty() && value != "0";
  }
  std::error_code error;
  // The error_code overloads do not throw: when /dev/dri is missing or unreadable, the loop ends
  // and the fact stays false.
  for (std::filesystem::directory_iterator it("/dev/dri", error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().starts_with("renderD")) {
      facts.gpu_render_node = true;
      break;
    }
  }
  return facts;
}

}  // namespace kelvane_viewer_lib::shell
