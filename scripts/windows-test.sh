#!/bin/sh
# The Windows leg of the test command: cross-builds the launcher (with libsodium for signed
# releases, libcurl for its transfers and the text news panel), the operators' tool and every
# test that needs no QtWebEngine for 64-bit Windows, and runs them under wine in a fresh prefix
# on a private X server, then the end-to-end roads of the Windows launcher against nginx on 127.0.0.1 (an
# update, a self-update, and signed releases over https). The test programs link the shared Qt;
# the roads run the launcher as it ships, one file with the static Qt. Prints how long each step took.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=lib.sh source-path=SCRIPTDIR
. "$root/scripts/lib.sh"
build=${PELLWICK_WINDOWS_BUILD:-$root/build-windows}
started=$step_started

install_packages wine64 nginx xvfb xauth libz-mingw-w64-dev minisign openssl

if ! ls "$cache"/qt5-win64-[0-9a-f]*/.complete "$cache"/qt5-win64-static-*/.complete >/dev/null 2>&1; then
    say "Qt for Windows (shared and static) is not all in $cache yet. It is built once from Debian's source:"
    say "about 30 min on 4 free cores, 90 min on 2 busy ones; later runs reuse it."
fi
# The test programs link the shared Qt; the launcher as it ships links the static one.
qt=$("$root/scripts/windows-qt.sh")
step "Qt for Windows"
qt_static=$("$root/scripts/windows-qt.sh" static)
step "static Qt for Windows"
sodium=$("$root/scripts/windows-sodium.sh")
step "libsodium for Windows"
curl=$("$root/scripts/windows-curl.sh")
step "libcurl for Windows"

windows_configure "$build" "$qt" "$sodium" "$curl" \
    -DPELLWICK_BUILD_TESTS=ON -DPELLWICK_UPDATE_HOST=127.0.0.1 -DPELLWICK_UPDATE_PORT=18080 \
    -DPELLWICK_NEWS_PAGE=127.0.0.1:18081/launcher
cmake --build "$build" -j"$(nproc)"
step "Windows build"
# The launcher as shipped, one file, for the end-to-end roads: for the update and self-update
# over http, and for signed releases over https.
PELLWICK_ONEFILE_BUILD=${build}-onefile
export PELLWICK_ONEFILE_BUILD
"$root/scripts/windows-launcher-build.sh" "$PELLWICK_ONEFILE_BUILD" "$qt_static" "$sodium" "$curl" \
    -DPELLWICK_UPDATE_HOST=127.0.0.1 -DPELLWICK_UPDATE_PORT=18080 -DPELLWICK_NEWS_PAGE=127.0.0.1:18081/launcher
step "one-file launcher"
PELLWICK_SIGNED_BUILD=${build}-signed
export PELLWICK_SIGNED_BUILD
"$root/scripts/windows-signed-build.sh" "$PELLWICK_SIGNED_BUILD" "$qt_static" "$sodium" "$curl"
step "signed https launcher"

status=0
xvfb-run -a -s "-screen 0 1920x1080x24" "$root/scripts/windows-wine.sh" "$build" "$qt" "$@" || status=$?
say "the Windows leg took $(($(date +%s) - started)) s in all"
exit $status
