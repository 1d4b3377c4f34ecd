#!/usr/bin/env bash
# Memory of the application's window beside its floor, as PSS per process and in all: a bare
# WebKitGTK window showing a small static page (the floor, bench/memory_floor.c, built here), then
# the viewer's window at the sign-in screen, the machine list, and sessions of 640x360, 1280x720
# and 1920x1080 at 30 fps against the demo server, with a breakdown of the web process in each
# session. Everything runs on a private virtual display. A report, not a pass/fail test.
#
#   bash bench/memory.sh [--no-build] [options of web/scripts/memoryUsage.mjs]
#   e.g. bash bench/memory.sh --viewers before=/tmp/viewer-before,after=build/backend/kelvane-viewer --rounds 2
#
# Builds the page and kelvane-viewer + kelvane-demo-server into $KV_BUILD_DIR (default build/)
# first, and the floor program always. Prints a Markdown table, also written to
# $KV_BUILD_DIR/memory.md.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$ROOT/bench/window_build.sh"
mkdir -p "$BUILD_DIR"
floor="$BUILD_DIR/kv-memory-floor"
# shellcheck disable=SC2046 # pkg-config's flags are meant to split
cc -O2 -Wall -Wextra -o "$floor" "$ROOT/bench/memory_floor.c" $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)

version() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || echo "?"; }
echo "date: $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "machine: $(nproc) CPUs, $(awk '/MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo)," \
  "load average $(cut -d' ' -f1-3 /proc/loadavg); WebKitGTK $(version libwebkit2gtk-4.1-0)," \
  "gstreamer1.0-libav $(version gstreamer1.0-libav)"

source "$ROOT/bench/virtual_display.sh" memory

node "$ROOT/web/scripts/memoryUsage.mjs" --floor "$floor" --out "$BUILD_DIR/memory.md" "$@"
