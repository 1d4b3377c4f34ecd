#!/usr/bin/env bash
# Builds the page (when web/ exists) and then everything of the backend into build/ (or
# $KV_BUILD_DIR). The window is built only when the page could be built, since it embeds web/dist.
# Extra arguments go to CMake's configure step, e.g. scripts/build.sh -DKV_WITH_BENCH=ON.
# KV_BUILD_TARGETS="a b" builds only those targets (and what they need) instead of everything.
# Run scripts/setup.sh once before.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${KV_BUILD_DIR:-$ROOT/build}"
# Compiler cache hits across checkouts in different folders.
export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=true

with_shell=OFF
if [[ -f "$ROOT/web/package.json" ]]; then
  echo "build: the page (npm run build in web/)"
  rm -rf "$ROOT/web/dist"  # a failed build must not leave an old page to embed
  if (cd "$ROOT/web" && npm run build); then
    with_shell=ON
  else
    echo "build: the page did not build; building the backend without the window" >&2
  fi
fi
[[ -f "$ROOT/web/dist/index.html" ]] || with_shell=OFF

echo "build: the backend in $BUILD_DIR (window: $with_shell)"
cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DKV_WITH_SHELL="$with_shell" "$@"
targets=()
[[ -z ${KV_BUILD_TARGETS:-} ]] || read -ra targets <<<"$KV_BUILD_TARGETS"
if ((${#targets[@]})); then
  echo "build: only ${targets[*]}"
  cmake --build "$BUILD_DIR" -j "$(nproc)" --target "${targets[@]}"
else
  cmake --build "$BUILD_DIR" -j "$(nproc)"
fi
