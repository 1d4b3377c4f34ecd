# Sourced by the window benchmarks: a private virtual display (Xvfb) for the window, so a desktop
# does not change the figures, and a scratch directory; both go when the script exits.
#   source "$ROOT/bench/virtual_display.sh" NAME     # NAME: the benchmark's, for messages
# Sets $scratch and exports DISPLAY (and an empty WAYLAND_DISPLAY) and KV_XVFB_PID (the X server,
# whose share of the painting the benchmarks count). A private sound server (PulseAudio with a
# null sink) plays the window's sound: PULSE_SERVER and KV_PULSE_PID (KV_BENCH_SOUND=0: none).
kv_bench_name="$1"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/kelvane-$kv_bench_name.XXXXXX")"
xvfb_pid=""
pulse_pid=""
cleanup() {
  [[ -z $xvfb_pid ]] || { kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; }
  [[ -z $pulse_pid ]] || { kill "$pulse_pid" 2>/dev/null || true; wait "$pulse_pid" 2>/dev/null || true; }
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
[[ -s $scratch/display ]] || { echo "$kv_bench_name: Xvfb did not announce its display" >&2; exit 1; }
export DISPLAY=":$(tr -d '[:space:]' <"$scratch/display")" WAYLAND_DISPLAY="" KV_XVFB_PID="$xvfb_pid"

if [[ ${KV_BENCH_SOUND:-1} != 0 ]] && command -v pulseaudio >/dev/null; then
  mkdir -p "$scratch/pulse"
  XDG_RUNTIME_DIR="$scratch/pulse" HOME="$scratch/pulse" pulseaudio -n --daemonize=no --exit-idle-time=-1 \
    --disallow-exit --log-target=file:"$scratch/pulse.log" \
    -L "module-native-protocol-unix socket=$scratch/pulse/native" \
    -L "module-null-sink sink_name=bench rate=48000 channels=2" 2>/dev/null &
  pulse_pid=$!
  for _ in $(seq 100); do
    [[ -S $scratch/pulse/native ]] && break
    kill -0 "$pulse_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [[ -S $scratch/pulse/native ]]; then
    export PULSE_SERVER="unix:$scratch/pulse/native" KV_PULSE_PID="$pulse_pid"
  else
    echo "$kv_bench_name: no sound server (see $scratch/pulse.log); the window plays no sound" >&2
  fi
fi
