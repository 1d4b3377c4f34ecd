#!/usr/bin/env bash
# How soon the picture comes and comes back, in the application's window (on a private virtual
# display) and in Chromium: click → first picture, a busy page with rare key frames, video lost
# with key frames only on request, a dropped connection (web/scripts/pictureTimes.mjs). A report,
# not a pass/fail test.
#
#   bash bench/picture_times.sh [--no-build] [options of web/scripts/pictureTimes.mjs]
#   e.g. bash bench/picture_times.sh --browsers webkit --cases start --runs 10
#
# Builds the page and kelvane-viewer + kelvane-demo-server into $KV_BUILD_DIR (default build/)
# first. To compare two builds side by side, run it alternately with --no-build, each build's
# KV_BUILD_DIR, a --label of its own and one --json file, then --summarize that file.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$ROOT/bench/window_build.sh"

source "$ROOT/bench/virtual_display.sh" times
node "$ROOT/web/scripts/pictureTimes.mjs" "$@"
