#!/usr/bin/env bash
# Builds the benchmarks in build-bench and runs them all, printing one report on standard output:
# kv_bench (frame path, input path, end to end through the demo server and the headless viewer),
# then, when the window can be built (web/dist exists), the window's bridge benchmark, under Xvfb
# when there is no display. Build type RelWithDebInfo (-O2): what the project builds by default.
# Extra arguments go to kv_bench (e.g. --smoke, --only e2e); with any, the window part is skipped.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export CCACHE_NOHASHDIR=true CCACHE_BASEDIR="$root"
with_shell=OFF
[[ -f "$root/web/dist/index.html" ]] && with_shell=ON
cmake -S "$root" -B "$root/build-bench" -G Ninja -DKV_WITH_SHELL=$with_shell -DKV_WITH_DEMO=ON \
  -DKV_WITH_BENCH=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=(kv_bench)
[[ $with_shell == ON && $# -eq 0 ]] && targets+=(window_bridge_bench)
cmake --build "$root/build-bench" -j2 --target "${targets[@]}" >/dev/null
export KELVANE_LOG="${KELVANE_LOG:-warn}"  # the benchmarks key many sessions; keep the table readable
"$root/build-bench/bench/kv_bench" "$@"
if [[ $with_shell == ON && $# -eq 0 ]]; then
  echo
  echo "Window bridge (WebKitGTK, the real page, script messages with reply):"
  bridge=("$root/build-bench/backend/window_bridge_bench")
  if [[ -z "${DISPLAY:-}" ]]; then
    if ! command -v xvfb-run >/dev/null; then
      echo "skipped: no display and no xvfb-run (apt-get install xvfb)"
      exit 0
    fi
    bridge=(xvfb-run -a -s "-screen 0 1280x800x24" "${bridge[@]}")
  fi
  # The web view's processes and the GL fallbacks talk on standard error; the figures go to standard output.
  "${bridge[@]}" 2>/dev/null
fi
