#!/usr/bin/env bash
# Long fuzzing runs, one target after another, each on a scratch copy of its committed corpus.
#   fuzz/run_long.sh [runs] [target...]
# runs defaults to 10000000 executions per target; without targets every built target runs.
# Environment: KV_FUZZ_BUILD (default build-fuzz), KV_FUZZ_SCRATCH (default /tmp/kv-fuzz-long),
# KV_FUZZ_MAX_SECONDS (a time limit per target besides the executions; default none).
# Each target's libFuzzer output goes to <scratch>/<target>.log; a crash input is left as
# <scratch>/<target>/crash-<sha1> (see README.md for replaying and minimising it).
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-10000000}
shift || true
build=${KV_FUZZ_BUILD:-$root/build-fuzz}
scratch=${KV_FUZZ_SCRATCH:-/tmp/kv-fuzz-long}
time_limit=()
[ -n "${KV_FUZZ_MAX_SECONDS:-}" ] && time_limit=(-max_total_time="$KV_FUZZ_MAX_SECONDS")

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for dir in "$root"/fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

mkdir -p "$scratch"
status=0
for target in "${targets[@]}"; do
  binary=$build/fuzz/$target
  if [ ! -x "$binary" ]; then
    echo "$target: not built ($binary)" >&2
    status=1
    continue
  fi
  # The binary is copied so that a rebuild during a long run does not pull it away.
  rm -rf "${scratch:?}/$target" && mkdir -p "$scratch/$target/corpus"
  cp "$binary" "$scratch/$target/binary"
  cp -r "$root/fuzz/corpus/$target/." "$scratch/$target/corpus/"
  echo "$target: $runs executions, log $scratch/$target.log"
  (cd "$scratch/$target" && nice -n 10 ./binary -runs="$runs" "${time_limit[@]}" -print_final_stats=1 \
      -artifact_prefix="$scratch/$target/" corpus >"$scratch/$target.log" 2>&1)
  rc=$?
  grep -E '^(#[0-9]+ *DONE|stat::number_of_executed_units|stat::average_exec_per_sec)' \
    "$scratch/$target.log" | sed "s/^/$target: /"
  if [ $rc -ne 0 ]; then
    echo "$target: FAILED (exit $rc), see $scratch/$target.log" >&2
    status=1
  fi
done
exit $status
