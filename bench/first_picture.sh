#!/usr/bin/env bash
# Click on a machine → its first picture on the screen, read from what the display shows: the
# window on a private virtual display, FFmpeg recording the picture's box from that display with
# each frame's wall-clock time, for the window's own picture path and the page's, the first
# connect after the window opened and again (web/scripts/firstPicture.mjs). With the page's own
# start marks beside it. A report, not a pass/fail test.
#
#   bash bench/first_picture.sh [--no-build] [options of web/scripts/firstPicture.mjs]
#   e.g. bash bench/first_picture.sh --no-build --runs 5 --again 2
#
# Builds the page and kelvane-viewer + kelvane-demo-server into $KV_BUILD_DIR (default build/)
# first, unless --no-build. Needs ffmpeg (with x11grab) and ffprobe, Xvfb, WebKitWebDriver.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
for tool in ffmpeg ffprobe Xvfb; do
  command -v "$tool" >/dev/null || { echo "first_picture: $tool is missing (apt-get install ffmpeg xvfb)" >&2; exit 1; }
done
source "$ROOT/bench/window_build.sh"

source "$ROOT/bench/virtual_display.sh" first-picture
node "$ROOT/web/scripts/firstPicture.mjs" "$@"
