// Runs every reader of opened stream messages over arbitrary bytes: the clipboard and statistics
// messages the backend consumes, and the media and input layouts the demo agent and tests read.
#include "protocol/input_messages.h"
#include "protocol/media_messages.h"
#include "protocol/messages.h"
#include "session/remote_stats.h"

#include <algorithm>
#include <cstdlib>
#include <span>

using namespace kelvane_viewer_lib;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> message(data, size);

  if (const auto text = protocol::parse_clipboard(message)) {
    // What was accepted is exactly the first 5 + n bytes, and it builds back to them.
    const auto rebuilt = protocol::build_clipboard(*text);
    if (rebuilt.size() > size || size <= 5 || !std::equal(rebuilt.begin(), rebuilt.end(), data)) {
      std::abort();
    }
  }
  if (const auto stats = protocol::parse_system_stats(message)) {
    if (size < 25) std::abort();
    (void)session::to_json(*stats).dump();
  }
  if (const auto event = protocol::parse_mouse_event(message)) {
    const auto rebuilt = protocol::build_mouse_event(*event);
    if (!std::equal(rebuilt.begin(), rebuilt.end(), data)) std::abort();
  }
  (void)protocol::parse_key_event(message);
  (void)protocol::parse_stream_mode(message);
  if (const auto video = protocol::parse_video_frame(message)) {
    if (video->data.size() + protocol::kVideoFrameHeaderSize != size) std::abort();
  }
  (void)protocol::parse_audio_frame(message);
  if (const auto cursor = protocol::parse_cursor_update(message)) {
    const auto rebuilt = protocol::build_cursor_update(*cursor);
    if (rebuilt.size() > size) std::abort();
  }
  return 0;
}
