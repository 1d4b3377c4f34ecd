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

scratch="$(mktemp -d "${TMPDIR:-/tmp}/kelvane-times.XXXXXX")"
xvfb_pid=""
cleanup() {
  [[ -z $xvfb_pid ]] || { kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; }
  rm -rf "$scratch"
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp 3>"$scratch/display" 2>"$scratch/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
  [[ -s $scratch/display ]] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$scratch/xvfb.log" >&2; exit 1; }
  sleep 0.1
done
[[ -s $scratch/display ]] || { echo "picture times: Xvfb did not announce its display" >&2; exit 1; }
export DISPLAY=":$(tr -d '[:space:]' <"$scratch/display")" WAYLAND_DISPLAY=""
node "$ROOT/web/scripts/pictureTimes.mjs" "$@"
