#pragma once

namespace kelvane_viewer_lib::picture {

// Sends FFmpeg's own messages to our log (target kelvane_viewer_lib::picture::ffmpeg, debug
// level) instead of standard error, where headless mode keeps only our log lines. Once per
// process; safe to call again.
void route_ffmpeg_log();

}  // namespace kelvane_viewer_lib::picture
