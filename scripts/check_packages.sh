#!/usr/bin/env bash
# Checks the Debian packages that `cmake --build BUILD_DIR --target package` wrote to
# BUILD_DIR/packages: their contents and dependencies, lintian (errors fail; warnings are shown),
# the desktop entry and the AppStream metadata, and the packaged programs themselves, extracted
# and started: the demo server on a free loopback port, the viewer headless answering a login.
# Usage: scripts/check_packages.sh [BUILD_DIR]   (default: build)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${1:-$ROOT/build}"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD_DIR/CMakeCache.txt")"
arch="$(dpkg --print-architecture)"
viewer_deb="$BUILD_DIR/packages/kelvane-viewer_${version}_${arch}.deb"
demo_deb="$BUILD_DIR/packages/kelvane-viewer-demo_${version}_${arch}.deb"

fail() { echo "check_packages: $*" >&2; exit 1; }
for deb in "$viewer_deb" "$demo_deb"; do [[ -f $deb ]] || fail "missing $deb"; done

scratch="$(mktemp -d "${TMPDIR:-/tmp}/kv-packages.XXXXXX")"
demo_pid=""
cleanup() {
  [[ -z $demo_pid ]] || { kill "$demo_pid" 2>/dev/null; wait "$demo_pid" 2>/dev/null || true; }
  rm -rf "$scratch"
}
trap cleanup EXIT

# 1. What each package holds, and that it holds what it must.
app=com.orvanta.viewer
expect_files() {
  local deb="$1"
  shift
  echo "--- $(basename "$deb")"
  dpkg-deb --field "$deb" Package Version Architecture Depends Recommends Installed-Size
  dpkg-deb --contents "$deb" | tee "$scratch/contents"
  for path in "$@"; do
    grep -q " \.$path\$" "$scratch/contents" || fail "$(basename "$deb") lacks $path"
  done
  # Dependencies come from dpkg-shlibdeps, so the C library is always among them.
  dpkg-deb --field "$deb" Depends | grep -q 'libc6 (>=' || fail "$(basename "$deb"): no computed dependencies"
}
expect_files "$viewer_deb" /usr/bin/kelvane-viewer "/usr/share/applications/$app.desktop" \
  "/usr/share/metainfo/$app.metainfo.xml" /usr/share/man/man1/kelvane-viewer.1.gz \
  /usr/share/doc/kelvane-viewer/copyright /usr/share/doc/kelvane-viewer/changelog.gz \
  "/usr/share/icons/hicolor/32x32/apps/$app.png" "/usr/share/icons/hicolor/128x128/apps/$app.png" \
  "/usr/share/icons/hicolor/128x128@2/apps/$app.png" "/usr/share/icons/hicolor/256x256/apps/$app.png"
dpkg-deb --field "$viewer_deb" Depends | grep -q 'libwebkit2gtk-4.1-0' || fail "the viewer does not depend on WebKitGTK"
# The window decodes the picture and writes recordings with FFmpeg's libraries, and plays the
# sound through PulseAudio's client library (all loaded when first used, so named here by hand).
for library in libavcodec libavutil libswscale libavformat libswresample; do
  dpkg-deb --field "$viewer_deb" Depends | grep -q "$library[0-9]" || fail "the viewer does not depend on $library"
done
dpkg-deb --field "$viewer_deb" Depends | grep -q 'libpulse0' || fail "the viewer does not depend on libpulse0"
expect_files "$demo_deb" /usr/bin/kelvane-demo-server /usr/share/man/man1/kelvane-demo-server.1.gz \
  /usr/share/doc/kelvane-viewer-demo/copyright /usr/share/doc/kelvane-viewer-demo/changelog.gz

# 2. lintian: no errors (as root it says so; that is not a finding about the packages).
echo "--- lintian"
lintian --fail-on error --tag-display-limit 0 "$viewer_deb" "$demo_deb"

# 3. The files a desktop reads, as installed.
tree="$scratch/root"
dpkg-deb -x "$viewer_deb" "$tree"
dpkg-deb -x "$demo_deb" "$tree"
echo "--- desktop entry and AppStream metadata"
desktop-file-validate "$tree/usr/share/applications/$app.desktop"
appstreamcli validate --no-net "$tree/usr/share/metainfo/$app.metainfo.xml"
for size in 32 128 256; do
  file "$tree/usr/share/icons/hicolor/${size}x${size}/apps/$app.png" | grep -q "$size x $size" ||
    fail "the ${size}x${size} icon is not $size pixels square"
done

# 4. The packaged programs: --version, then a sign-in through the headless viewer.
echo "--- the packaged programs"
[[ "$("$tree/usr/bin/kelvane-viewer" --version)" == "kelvane-viewer $version" ]] || fail "viewer --version"
[[ "$("$tree/usr/bin/kelvane-demo-server" --version)" == "kelvane-demo-server $version" ]] || fail "demo --version"
"$tree/usr/bin/kelvane-demo-server" --listen 127.0.0.1:0 --agent none --password-iterations 1000 \
  >"$scratch/demo.log" 2>&1 &
demo_pid=$!
demo_url=""
for _ in $(seq 100); do
  demo_url="$(sed -n 's/^listening on //p' "$scratch/demo.log" | head -n1)"
  [[ -z $demo_url ]] || break
  kill -0 "$demo_pid" 2>/dev/null || { cat "$scratch/demo.log" >&2; fail "the packaged demo server did not start"; }
  sleep 0.1
done
[[ -n $demo_url ]] || fail "the packaged demo server did not announce its address"
call="{\"id\":1,\"cmd\":\"login\",\"args\":{\"serverUrl\":\"$demo_url\",\"username\":\"demo\",\"password\":\"kelvane-demo\"}}"
answer="$(echo "$call" | NO_COLOR=1 timeout 30 "$tree/usr/bin/kelvane-viewer" --headless 2>"$scratch/viewer.log")" || {
  cat "$scratch/viewer.log" >&2
  fail "the packaged viewer ended with an error"
}
echo "$answer" | sed 's/"token":"[^"]*"/"token":"…"/'
[[ $answer =~ ^\{\"id\":1,\"ok\":\{\"token\":\"[^\"]+\",\"user_id\":\"[^\"]+\",\"username\":\"demo\"\}\}$ ]] ||
  fail "the packaged viewer did not sign in: $answer"
echo "check_packages: both packages are sound"
