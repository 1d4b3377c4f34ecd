#!/usr/bin/env bash
# The soak: the viewer's window in one session with the demo server for an hour (or --minutes N),
# a fault every 2 minutes, the kinds in turn: close, reset, a 12 s silence, the page busy for
# 1.5 s, a picture size change, 1 MiB of clipboard text each way, a 30 s recording. Every 10 s a
# line of PSS, descriptors, threads and processor per process and the picture's frame rate goes
# into a CSV; at the end a plot (PNG, gnuplot) and the figures (Markdown). On a private virtual
# display; stops by itself and leaves nothing running (it reports anything that outlived the
# window, ends it, and fails).
#
#   bash bench/soak.sh [--no-build] [--minutes 60] [--fault-every 120] [--video 1280x720@30]
#   e.g. bash bench/soak.sh --minutes 3        (a smoke run: one fault)
#
# Builds the page and kelvane-viewer + kelvane-demo-server into $KV_BUILD_DIR (default build/)
# first. Writes $KV_BUILD_DIR/soak.csv, soak-faults.csv, soak.png and soak.md.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$ROOT/bench/window_build.sh"
command -v gnuplot >/dev/null || { echo "soak: gnuplot is missing (scripts/setup.sh installs gnuplot-nox)" >&2; exit 1; }

source "$ROOT/bench/virtual_display.sh" soak

echo "date: $(date -u '+%Y-%m-%d %H:%M UTC'); $(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg)"
status=0
node "$ROOT/web/scripts/soak.mjs" --csv "$BUILD_DIR/soak.csv" --faults-csv "$BUILD_DIR/soak-faults.csv" \
  --summary "$BUILD_DIR/soak.md" "$@" || status=$?
gnuplot -e "samples='$BUILD_DIR/soak.csv'; faults='$BUILD_DIR/soak-faults.csv'; output='$BUILD_DIR/soak.png'" \
  "$ROOT/bench/soak.gnuplot" && echo "soak: plot in $BUILD_DIR/soak.png"
exit "$status"
