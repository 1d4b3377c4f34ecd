#!/usr/bin/env bash
# The project's test command (CI runs exactly this, through .ci/run):
#   1. set-up (scripts/setup.sh)
#   2. the page's build, whose output the window embeds
#   3. a normal build of everything (the window only when the page built) and all its tests,
#      then the Debian packages built from it and checked (scripts/check_packages.sh)
#   4. the backend's tests again under AddressSanitizer + UndefinedBehaviorSanitizer
#   5. the session-state and command tests under ThreadSanitizer
#   6. the page's unit tests, then its end-to-end tests against the real backend
#   7. the fuzz targets, built with clang: every seed once, then a short mutation run of each
# Every phase runs even when an earlier one failed; the last line is "N passed, N failed"
# (tests counted from CTest and Vitest; a phase that fails before running tests counts as one
# failure), and the exit status is non-zero when anything failed.
set -uo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=true
JOBS="$(nproc)"
HAS_WEB=0
[[ -f web/package.json ]] && HAS_WEB=1

# Tests run under ThreadSanitizer: the shared session state, its locks and queue, the dispatch
# of concurrent calls, the stream commands and the key-frame requests the reader sends by itself.
TSAN_TESTS='session|frame_queue|async_mutex|dispatch|stream_commands|stream_faults|channel_trust_stream|key_frame_request|latest_picture|picture_host|picture_native|recorder'

passed=0
failed=0
failed_phases=()
timings=()
log_dir="$(mktemp -d)"
trap 'rm -rf "$log_dir"' EXIT

# phase NAME COMMAND...: runs the command with its output shown and kept, and times it.
phase() {
  local name="$1"
  shift
  echo
  echo "=== $name"
  local start=$SECONDS
  "$@" 2>&1 | tee "$log_dir/$name.log"
  local status=${PIPESTATUS[0]}
  timings+=("$(printf '%-22s %4ds  %s' "$name" $((SECONDS - start)) "$([[ $status -eq 0 ]] && echo ok || echo FAILED)")")
  [[ $status -eq 0 ]] || failed_phases+=("$name")
  return "$status"
}

strip_colours() { sed -e 's/\x1b\[[0-9;]*m//g' "$1"; }

# count_ctest NAME STATUS: adds the results of a CTest run from its log.
count_ctest() {
  local line
  line="$(strip_colours "$log_dir/$1.log" | grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' | tail -n 1)"
  if [[ $line =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
    failed=$((failed + BASH_REMATCH[1]))
    passed=$((passed + BASH_REMATCH[2] - BASH_REMATCH[1]))
    # CTest itself failed although no test did (e.g. no tests found when some were expected).
    [[ $2 -eq 0 || ${BASH_REMATCH[1]} -gt 0 ]] || failed=$((failed + 1))
  elif [[ $2 -ne 0 ]]; then
    failed=$((failed + 1))
  fi
}

# count_vitest NAME STATUS: adds the results of a Vitest run from its log.
count_vitest() {
  local line
  line="$(strip_colours "$log_dir/$1.log" | grep -E '^ *Tests +' | tail -n 1)"
  local found=0
  if [[ $line =~ ([0-9]+)\ failed ]]; then failed=$((failed + BASH_REMATCH[1])); found=1; fi
  if [[ $line =~ ([0-9]+)\ passed ]]; then passed=$((passed + BASH_REMATCH[1])); found=1; fi
  if [[ $found -eq 0 || ($2 -ne 0 && ! $line =~ failed) ]]; then
    [[ $2 -eq 0 ]] && passed=$((passed + 1)) || failed=$((failed + 1))
  fi
}

# count_step STATUS: a step that runs no tests of its own counts only when it fails.
count_step() { [[ $1 -eq 0 ]] || failed=$((failed + 1)); }

# --- 1. set-up --------------------------------------------------------------------------------
if ! phase setup bash scripts/setup.sh; then
  echo "set-up failed; nothing can be built" >&2
  echo "0 passed, 1 failed"
  exit 1
fi

# --- 2. the page ------------------------------------------------------------------------------
with_shell=OFF
if ((HAS_WEB)); then
  rm -rf web/dist  # a failed build must not leave an old page to embed
  phase page-build bash -c 'cd web && npm run build'
  count_step $?
  [[ -f web/dist/index.html ]] && with_shell=ON
fi

# --- 3. everything, normal build --------------------------------------------------------------
# The benchmarks too: CTest's bench_smoke runs each of them briefly.
phase build bash -c "cmake -S . -B build -G Ninja -DKV_WITH_SHELL=$with_shell -DKV_WITH_TESTS=ON -DKV_WITH_BENCH=ON \
  && cmake --build build -j $JOBS"
build_status=$?
count_step $build_status
if [[ $build_status -eq 0 ]]; then
  phase tests bash -c 'cd build && ctest --output-on-failure --no-tests=error'
  count_ctest tests $?
fi

# --- 3b. the Debian packages, from the normal build -------------------------------------------
# Built from what phase 3 compiled, then checked: contents, lintian, desktop entry, AppStream
# metadata, and the packaged viewer signing in against the packaged demo server.
if [[ $build_status -eq 0 && $with_shell == ON ]]; then
  phase packages bash -c 'cmake --build build --target package && bash scripts/check_packages.sh build'
  count_step $?
fi

# --- 4. AddressSanitizer + UndefinedBehaviorSanitizer -----------------------------------------
# Lean: no window, no benchmarks, line tables only, and -O0: g++ instruments Beast's coroutine
# and TLS templates about twice as slowly at -O1 (websocket_client.cpp: 195 s at -O1, 116 s at
# -O0), and this build was most of the last cold run; the tests themselves run in seconds.
sanitizer_flags=(-G Ninja -DKV_WITH_SHELL=OFF -DKV_WITH_BENCH=OFF -DKV_WITH_TESTS=ON
  -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O0 -g1")
phase asan-build bash -c "cmake -S . -B build-asan ${sanitizer_flags[*]@Q} -DKV_SANITIZE=address,undefined \
  && cmake --build build-asan -j $JOBS"
build_status=$?
count_step $build_status
if [[ $build_status -eq 0 ]]; then
  ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1" UBSAN_OPTIONS="print_stacktrace=1" \
    phase asan-tests bash -c 'cd build-asan && ctest --output-on-failure --no-tests=error'
  count_ctest asan-tests $?
fi

# --- 5. ThreadSanitizer: only the tests of shared state and concurrent calls ------------------
tsan_targets=()
for source in backend/tests/*_test.cpp; do
  name="$(basename "$source" .cpp)"
  [[ $name =~ $TSAN_TESTS ]] && tsan_targets+=("$name")
done
if ((${#tsan_targets[@]})); then
  # -Wno-tsan: g++ 12 warns that ThreadSanitizer does not model the fences inside Asio's headers.
  # -O1 here: these few targets were not the slow part of the run, and ThreadSanitizer is
  # documented for -O1 or higher.
  tsan_flags=("${sanitizer_flags[@]/-O0/-O1}")
  phase tsan-build bash -c "cmake -S . -B build-tsan ${tsan_flags[*]@Q} -DKV_SANITIZE=thread \
    '-DCMAKE_CXX_FLAGS=-Wno-tsan' \
    && cmake --build build-tsan -j $JOBS --target ${tsan_targets[*]}"
  build_status=$?
  count_step $build_status
  if [[ $build_status -eq 0 ]]; then
    # setarch -R: without address randomisation ThreadSanitizer's memory layout always fits.
    only="^($(IFS='|'; echo "${tsan_targets[*]}"))\$"
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$ROOT/scripts/tsan.supp" \
      phase tsan-tests setarch "$(uname -m)" -R bash -c \
      "cd build-tsan && ctest --output-on-failure --no-tests=error -R '$only'"
    count_ctest tsan-tests $?
  fi
fi

# --- 6. the page's tests ----------------------------------------------------------------------
if ((HAS_WEB)); then
  phase page-tests bash -c 'cd web && npm test'
  count_vitest page-tests $?
  # The measuring tools' own pieces (web/scripts): memory breakdown, PSS among a group.
  phase tool-tests bash -c 'cd web && npm run test:scripts'
  count_vitest tool-tests $?
  # End-to-end runs of the page against the real backend, when the page has them.
  if (cd web && npm pkg get scripts.e2e | grep -qv '^{}$'); then
    KV_BUILD_DIR="$ROOT/build" phase page-e2e bash -c 'cd web && npm run e2e'
    count_vitest page-e2e $?
  fi
fi

# --- 7. fuzz targets (clang and libFuzzer; only they are built, two jobs) ----------------------
phase fuzz-build bash -c "CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DKV_WITH_SHELL=OFF \
  -DKV_WITH_DEMO=OFF -DKV_WITH_BENCH=OFF -DKV_WITH_TESTS=ON && cmake --build build-fuzz -j 2 --target fuzz_targets"
build_status=$?
count_step $build_status
if [[ $build_status -eq 0 ]]; then
  # <target>_seeds replays the committed corpus; <target>_short mutates a scratch copy of it.
  phase fuzz-tests bash -c 'cd build-fuzz && ctest --output-on-failure --no-tests=error -L fuzz -j 2'
  count_ctest fuzz-tests $?
fi

echo
echo "=== summary"
printf '%s\n' "${timings[@]}"
if ((${#failed_phases[@]})); then
  echo "failed phases: ${failed_phases[*]}"
fi
echo "$passed passed, $failed failed"
[[ $failed -eq 0 && ${#failed_phases[@]} -eq 0 ]]
