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
BUILD_DIR="${KV_BUILD_DIR:-$ROOT/build}"
export KV_BUILD_DIR="$BUILD_DIR" CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=true

build=true
if [[ ${1:-} == --no-build ]]; then build=false; shift; fi
if $build; then
  KV_BUILD_TARGETS="kelvane-viewer kelvane-demo-server" bash "$ROOT/scripts/build.sh" >/dev/null
fi

source "$ROOT/bench/virtual_display.sh" times
node "$ROOT/web/scripts/pictureTimes.mjs" "$@"
