#!/usr/bin/env bash
# Sets up, builds, and starts the demo server (with its built-in demo machine) and the viewer.
# - With a display (DISPLAY or WAYLAND_DISPLAY): the viewer's window opens; closing it or Ctrl-C
#   ends everything.
# - Without one: the same window runs on a virtual display (Xvfb), driven through WebKitWebDriver:
#   it signs in with the demo account, connects to demo-desktop, waits for the picture, saves a
#   screenshot of the session screen to $BUILD_DIR/run-screenshot.png and ends everything.
# - In a build without the window: the viewer runs headless in this terminal: type one JSON call
#   per line (see README.md), Ctrl-D ends it.
# The demo server's output goes to $BUILD_DIR/run-demo-server.log.
# Only the viewer and the demo server are built (no tests, benchmarks or fuzz targets), through
# the compiler cache when ccache is installed; each step says when it starts.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${KV_BUILD_DIR:-$ROOT/build}"
export KV_BUILD_DIR="$BUILD_DIR"
DEMO_LISTEN="${KV_DEMO_LISTEN:-127.0.0.1:8080}"

started=$SECONDS
step() { echo "run: [$((SECONDS - started))s] $*"; }

step "1/3 set-up (scripts/setup.sh)"
bash "$ROOT/scripts/setup.sh"
step "2/3 building the page, the viewer and the demo server (the first build takes a while; [n/N] counts the steps)"
KV_BUILD_TARGETS="kelvane-viewer kelvane-demo-server" bash "$ROOT/scripts/build.sh"
step "3/3 starting"

viewer="$BUILD_DIR/backend/kelvane-viewer"
demo_server="$BUILD_DIR/demo/kelvane-demo-server"
demo_log="$BUILD_DIR/run-demo-server.log"
screenshot="$BUILD_DIR/run-screenshot.png"

demo_pid="" xvfb_pid="" scratch=""
stop_all() {
  for pid in $xvfb_pid $demo_pid; do kill "$pid" 2>/dev/null || true; done
  for pid in $xvfb_pid $demo_pid; do wait "$pid" 2>/dev/null || true; done
  [[ -z $scratch ]] || rm -rf "$scratch"
}
trap stop_all EXIT

demo_url=""
if [[ -x $demo_server ]]; then
  "$demo_server" --listen "$DEMO_LISTEN" >"$demo_log" 2>&1 &
  demo_pid=$!
  # The first line is the address actually served (a busy port makes the server end instead).
  for _ in $(seq 100); do
    demo_url="$(sed -n 's/^listening on //p' "$demo_log" | head -n1)"
    [[ -z $demo_url ]] || break
    kill -0 "$demo_pid" 2>/dev/null || { echo "run: the demo server did not start:" >&2; cat "$demo_log" >&2; exit 1; }
    sleep 0.1
  done
  [[ -n $demo_url ]] || { echo "run: the demo server did not announce its address" >&2; exit 1; }
  echo "run: demo server on $demo_url (account demo / kelvane-demo), log in $demo_log"
else
  echo "run: no demo server in this build ($demo_server); the viewer starts without it" >&2
fi

has_window=false
grep -q '^KV_WITH_SHELL:BOOL=ON' "$BUILD_DIR/CMakeCache.txt" && has_window=true

if $has_window && [[ -n ${DISPLAY:-}${WAYLAND_DISPLAY:-} ]]; then
  echo "run: opening the viewer's window"
  "$viewer"
elif $has_window; then
  [[ -n $demo_url ]] || { echo "run: the window without a display needs the demo server" >&2; exit 1; }
  echo "run: no display; the viewer's window runs on a virtual display (Xvfb)"
  scratch="$(mktemp -d "${TMPDIR:-/tmp}/kelvane-run.XXXXXX")"
  # Xvfb picks a free display number and writes it to fd 3 once it accepts connections.
  Xvfb -displayfd 3 -screen 0 1400x1000x24 -nolisten tcp 3>"$scratch/display" 2>"$scratch/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [[ -s $scratch/display ]] && break
    kill -0 "$xvfb_pid" 2>/dev/null || { echo "run: Xvfb did not start:" >&2; cat "$scratch/xvfb.log" >&2; exit 1; }
    sleep 0.1
  done
  [[ -s $scratch/display ]] || { echo "run: Xvfb did not announce its display" >&2; exit 1; }
  DISPLAY=":$(tr -d '[:space:]' <"$scratch/display")" \
    node "$ROOT/web/scripts/runWindowHeadless.mjs" --viewer "$viewer" --server "$demo_url" \
    --screenshot "$screenshot" --data-home "$scratch/data"
else
  cat >&2 <<HINT
run: this build has no window; the viewer runs headless: one JSON call per line, for example
  {"id":1,"cmd":"login","args":{"serverUrl":"${demo_url:-http://$DEMO_LISTEN}","username":"demo","password":"kelvane-demo"}}
Ctrl-D ends it.
HINT
  "$viewer" --headless
fi
