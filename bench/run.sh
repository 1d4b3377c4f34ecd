#!/usr/bin/env bash
# Builds the benchmarks in build-bench and runs them all: one table on standard output.
# Extra arguments go to kv_bench (e.g. --smoke).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export CCACHE_NOHASHDIR=true CCACHE_BASEDIR="$root"
cmake -S "$root" -B "$root/build-bench" -G Ninja -DKV_WITH_SHELL=OFF -DKV_WITH_DEMO=OFF \
  -DKV_WITH_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build-bench" -j2 --target kv_bench >/dev/null
export KELVANE_LOG="${KELVANE_LOG:-warn}"  # the benchmarks key many sessions; keep the table readable
exec "$root/build-bench/bench/kv_bench" "$@"
