#!/usr/bin/env bash
# Decode latency in the page: agent send stamp to VideoDecoder output, p50/p95, in the
# application's window (WebKitGTK, on a private virtual display, driven through WebKitWebDriver)
# and in Chromium, at 1280x720 and 1920x1080 and 30 and 60 fps by default; plus the rates that
# arrive and are decoded, frames lost, and CPU and peak RSS of the viewer, WebKit's processes,
# Chromium and the demo server. Then whether the decoder holds pictures back: the agent's stream,
# captured through the headless viewer, decoded at its pace as sent and with the VUI removed from
# its SPS (web/scripts/decoderHoldBack.mjs). A report, not a pass/fail test.
#
#   bash bench/decode_latency.sh [--no-build] [options of web/scripts/decodeLatency.mjs]
#   (KV_BENCH_HOLD_BACK=0 leaves out the hold-back part)
#   e.g. bash bench/decode_latency.sh --browsers webkit --sizes 1920x1080 --fps 30,45,60 --seconds 20
#
# Builds the page and kelvane-viewer + kelvane-demo-server into $KV_BUILD_DIR (default build/)
# first. Prints the machine, then a Markdown table, also written to $KV_BUILD_DIR/decode-latency.md.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$ROOT/bench/window_build.sh"

version() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || echo "?"; }
echo "date: $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "machine: $(lscpu | sed -n 's/^Model name:[[:space:]]*//p' | head -n1), $(nproc) CPUs," \
  "$(awk '/MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo), load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "software: $(. /etc/os-release && echo "$PRETTY_NAME"), WebKitGTK $(version libwebkit2gtk-4.1-0)," \
  "gstreamer1.0-libav $(version gstreamer1.0-libav), $(/usr/bin/chromium --version 2>/dev/null | head -n1)," \
  "OpenH264 $(version libopenh264-7)"

source "$ROOT/bench/virtual_display.sh" bench

node "$ROOT/web/scripts/decodeLatency.mjs" --out "$BUILD_DIR/decode-latency.md" "$@"
if [[ ${KV_BENCH_HOLD_BACK:-1} != 0 ]]; then
  echo
  node "$ROOT/web/scripts/decoderHoldBack.mjs" --out "$BUILD_DIR/decode-latency.md"
fi
