#!/bin/sh
# The Windows leg of the test command: cross-builds the launcher, the operators' tool and every
# test that needs no QtWebEngine for 64-bit Windows, and runs them under wine in a fresh prefix
# on a private X server, then the end-to-end update and self-update of the Windows launcher
# against nginx on 127.0.0.1. Prints how long each step took.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PELLWICK_WINDOWS_BUILD:-$root/build-windows}
started=$(date +%s)
step_started=$started
step() {
    now=$(date +%s)
    echo "windows-test: $1 took $((now - step_started)) s"
    step_started=$now
}

if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
missing=""
for p in wine64 nginx xvfb xauth libz-mingw-w64-dev; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
fi

qt=$("$root/scripts/windows-qt.sh")
step "Qt for Windows"

cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
      -DCMAKE_PREFIX_PATH="$qt" -DCMAKE_BUILD_TYPE=Release -DPELLWICK_NEWS_PANEL=none \
      -DPELLWICK_BUILD_TESTS=ON -DPELLWICK_UPDATE_HOST=127.0.0.1 -DPELLWICK_UPDATE_PORT=18080 \
      -DPELLWICK_NEWS_PAGE=127.0.0.1:18081/launcher
cmake --build "$build" -j"$(nproc)"
step "Windows build"

status=0
xvfb-run -a -s "-screen 0 1920x1080x24" "$root/scripts/windows-wine.sh" "$build" "$qt" "$@" || status=$?
echo "windows-test: the Windows leg took $(($(date +%s) - started)) s in all"
exit $status
