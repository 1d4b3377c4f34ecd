#!/usr/bin/env bash
# Sets up, builds, and starts the demo server (with its built-in demo machine) and the viewer.
# The viewer opens its window when it was built with one and a display is there; otherwise it runs
# headless in this terminal: type one JSON call per line (see README.md), Ctrl-D ends it.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${KV_BUILD_DIR:-$ROOT/build}"
export KV_BUILD_DIR="$BUILD_DIR"
DEMO_LISTEN="${KV_DEMO_LISTEN:-127.0.0.1:8080}"

bash "$ROOT/scripts/setup.sh"
bash "$ROOT/scripts/build.sh"

viewer="$BUILD_DIR/backend/kelvane-viewer"
demo_server="$BUILD_DIR/demo/kelvane-demo-server"

demo_pid=""
stop_demo() { [[ -z $demo_pid ]] || kill "$demo_pid" 2>/dev/null || true; }
trap stop_demo EXIT

if [[ -x $demo_server ]]; then
  echo "run: demo server on http://$DEMO_LISTEN (account demo / kelvane-demo)"
  "$demo_server" --listen "$DEMO_LISTEN" &
  demo_pid=$!
  host="${DEMO_LISTEN%:*}" port="${DEMO_LISTEN##*:}"
  for _ in $(seq 50); do
    (exec 3<>"/dev/tcp/$host/$port") 2>/dev/null && break
    kill -0 "$demo_pid" 2>/dev/null || { echo "run: the demo server did not start" >&2; exit 1; }
    sleep 0.2
  done
else
  echo "run: no demo server in this build ($demo_server); the viewer starts without it" >&2
fi

if grep -q '^KV_WITH_SHELL:BOOL=ON' "$BUILD_DIR/CMakeCache.txt" &&
   [[ -n ${DISPLAY:-}${WAYLAND_DISPLAY:-} ]]; then
  echo "run: opening the viewer's window"
  "$viewer"
else
  [[ -n ${DISPLAY:-}${WAYLAND_DISPLAY:-} ]] || echo "run: no display; the viewer runs headless" >&2
  cat >&2 <<HINT
run: the viewer runs headless: one JSON call per line, for example
  {"id":1,"cmd":"login","args":{"serverUrl":"http://$DEMO_LISTEN","username":"demo","password":"kelvane-demo"}}
Ctrl-D ends it.
HINT
  "$viewer" --headless
fi
