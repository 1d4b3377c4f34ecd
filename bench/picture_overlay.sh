#!/usr/bin/env bash
# What the native picture under a transparent web view costs, per process, with WebKit's
# compositing on and off: the window's picture layout (window_picture_fixture) showing a new
# 1280x720 picture 30 times a second, under a still page and under a page whose panel text
# changes once a second, and the picture's widget alone for comparison. Prints cores (processor seconds per second) for the window's process,
# the web process, the network process and the X server, and whether the picture shows through.
#   bench/picture_overlay.sh [--no-build] [seconds measured, default 10]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${KV_BUILD_DIR:-$ROOT/build}"
export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=true
if [[ ${1:-} == --no-build ]]; then
  shift
else
  cmake --build "$BUILD_DIR" -j 2 --target window_picture_fixture >/dev/null
fi
measured="${1:-10}"
fixture="$BUILD_DIR/backend/window_picture_fixture"
source "$ROOT/bench/virtual_display.sh" picture-overlay

clock_ticks="$(getconf CLK_TCK)"
ticks() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0; }
child_named() {  # child_named PARENT NAME: the parent's child process of that name
  for child in $(pgrep -P "$1"); do
    [[ "$(cat "/proc/$child/comm" 2>/dev/null)" == "$2"* ]] && { echo "$child"; return; }
  done
  echo ""
}
# The picture's colour at the top-left quadrant's middle, away from the page's elements.
picture_shows() {
  local xid="$1"
  if command -v import >/dev/null; then
    local colour
    colour="$(import -window "$xid" -crop 1x1+320+200 -depth 8 txt:- 2>/dev/null | tail -1 | grep -o '#[0-9A-F]\{6\}' || true)"
    # Red with a changing blue part (the picture's number): the picture; black or grey: not.
    [[ $colour == '#FF00'* ]] && echo yes || echo "no ($colour)"
  else
    echo "unknown (no ImageMagick)"
  fi
}

painted_count() {  # the fixture's count of painted pictures
  echo figures >&7
  sleep 0.2
  awk '/^painted /{count = $2} END {print count + 0}' "$scratch/out"
}

printf '%-34s %8s %8s %8s %8s %8s %9s  %s\n' case window web network X all painted/s "picture shows"
for compositing in on off none; do
  for page in still ticking; do
    [[ $compositing == none && $page == ticking ]] && continue
    args=(--animate 1280x720@30)
    [[ $page == ticking ]] && args+=(--ticking)
    [[ $compositing == off ]] && args+=(--without-compositing)
    [[ $compositing == none ]] && args+=(--without-web-view)
    mkfifo "$scratch/in.$compositing.$page"
    "$fixture" "${args[@]}" <"$scratch/in.$compositing.$page" >"$scratch/out" 2>"$scratch/err" &
    window_pid=$!
    exec 7>"$scratch/in.$compositing.$page"  # keeps the fixture's input open
    for _ in $(seq 100); do grep -q '^window ' "$scratch/out" && break; sleep 0.1; done
    xid="$(awk '/^window /{print $2; exit}' "$scratch/out")"
    [[ -n $xid ]] || { cat "$scratch/err" >&2; exit 1; }
    sleep 3  # the page settles
    web_pid="$(child_named "$window_pid" WebKitWebProces)"
    network_pid="$(child_named "$window_pid" WebKitNetworkPr)"
    painted_before="$(painted_count)"
    declare -A before=()
    for name in window web network x; do
      pid_var="${name}_pid"; [[ $name == x ]] && pid_var=xvfb_pid
      before[$name]="$(ticks "${!pid_var:-0}")"
    done
    sleep "$measured"
    line=()
    total=0
    for name in window web network x; do
      pid_var="${name}_pid"; [[ $name == x ]] && pid_var=xvfb_pid
      used=$(( $(ticks "${!pid_var:-0}") - before[$name] ))
      total=$((total + used))
      line+=("$(awk -v t="$used" -v hz="$clock_ticks" -v s="$measured" 'BEGIN{printf "%.3f", t / hz / s}')")
    done
    painted_rate="$(awk -v a="$painted_before" -v b="$(painted_count)" -v s="$measured" 'BEGIN{printf "%.1f", (b - a) / s}')"
    all="$(awk -v t="$total" -v hz="$clock_ticks" -v s="$measured" 'BEGIN{printf "%.3f", t / hz / s}')"
    shows="$(picture_shows "$xid")"
    label="compositing $compositing, $page page"
    [[ $compositing == none ]] && label="the picture alone, no web view"
    printf '%-34s %8s %8s %8s %8s %8s %9s  %s\n' "$label" "${line[@]}" "$all" \
      "$painted_rate" "$shows"
    exec 7>&-
    kill "$window_pid" 2>/dev/null || true
    wait "$window_pid" 2>/dev/null || true
  done
done
