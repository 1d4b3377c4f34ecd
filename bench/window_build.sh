# Sourced by the window benchmarks, with the benchmark's arguments: the build directory
# ($KV_BUILD_DIR, default build/) and, unless the first argument is --no-build (which it removes),
# the page, kelvane-viewer and kelvane-demo-server built into it.
#   source "$ROOT/bench/window_build.sh"
BUILD_DIR="${KV_BUILD_DIR:-$ROOT/build}"
export KV_BUILD_DIR="$BUILD_DIR" CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=true
if [[ ${1:-} == --no-build ]]; then
  shift
else
  KV_BUILD_TARGETS="kelvane-viewer kelvane-demo-server" bash "$ROOT/scripts/build.sh" >/dev/null
fi
