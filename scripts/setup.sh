#!/usr/bin/env bash
# Installs everything building, testing and running the viewer needs on Debian 12, and the page's
# packages. Safe to run again: it installs only what is missing.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Debian packages, one concern a line. Add what your part of the project needs.
PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache       # toolchain
  clang libclang-rt-14-dev                                  # fuzz targets (libFuzzer)
  libboost1.81-dev libboost-url1.81-dev libssl-dev          # Asio, Beast, URL; OpenSSL 3
  nlohmann-json3-dev libspdlog-dev libfmt-dev libbrotli-dev # JSON, logging, page compression
  libwebkit2gtk-4.1-dev gstreamer1.0-libav                  # the window; H.264 in the web view
  libopenh264-dev                                           # the demo agent's video
  libavcodec-dev libavutil-dev libswscale-dev               # the window's own H.264 decoding
  libavformat-dev libswresample-dev                         # the window's own recordings (MP4, AAC)
  libpulse-dev pulseaudio pulseaudio-utils                  # the window's own sound; a headless sound server in tests
  googletest libgtest-dev libgmock-dev libbenchmark-dev     # tests and benchmarks
  xvfb xauth webkit2gtk-driver chromium libx11-dev          # window and page tests without a screen (Xlib reads the window's pixels)
  gnuplot-nox                                               # the soak's plot (bench/soak.sh)
  ffmpeg imagemagick                                        # checking recordings and screenshots
  openssl                                                   # throw-away certificates in TLS tests
  dpkg-dev lintian desktop-file-utils appstream             # building and checking the .deb packages
)

missing=()
for package in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=()
  if [[ $(id -u) -ne 0 ]]; then
    command -v sudo >/dev/null || { echo "setup: need root (or sudo) to install packages" >&2; exit 1; }
    SUDO=(sudo)
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${SUDO[@]}" apt-get update -q
  "${SUDO[@]}" apt-get install -y -q "${missing[@]}"
else
  echo "setup: all ${#PACKAGES[@]} Debian packages are installed"
fi

# The page needs Node.js 20.19 or newer (Debian 12's own nodejs is 18, too old for Vite).
[[ -f "$ROOT/web/package.json" ]] || exit 0
node_version="$(node --version 2>/dev/null || true)"
if [[ ! $node_version =~ ^v([0-9]+)\.([0-9]+) ]] ||
   ((BASH_REMATCH[1] < 20 || (BASH_REMATCH[1] == 20 && BASH_REMATCH[2] < 19))); then
  echo "setup: the page (web/) needs Node.js 20.19 or newer with npm; found: ${node_version:-no node}." >&2
  echo "setup: Debian 12's nodejs package is 18 and too old; install Node.js 20 or 22 and run again." >&2
  exit 1
fi
command -v npm >/dev/null || { echo "setup: npm is missing (it comes with Node.js)" >&2; exit 1; }

# npm ci only when the lock file or Node changed since the last install.
stamp="$ROOT/web/node_modules/.kv-setup-stamp"
wanted="$(sha256sum "$ROOT/web/package-lock.json" | cut -d' ' -f1) $node_version"
if [[ -f $stamp && "$(cat "$stamp")" == "$wanted" ]]; then
  echo "setup: web/node_modules is up to date"
else
  echo "setup: npm ci in web/"
  (cd "$ROOT/web" && npm ci --no-audit --no-fund)
  echo "$wanted" > "$stamp"
fi
