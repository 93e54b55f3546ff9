#!/bin/sh
# Runs the Windows build's tests under wine, then its end-to-end road: called by
# windows-test.sh on an X server (wine draws windows through it). Arguments: the Windows build
# folder, the Qt prefix, and any further arguments for ctest.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=lib.sh source-path=SCRIPTDIR
. "$root/scripts/lib.sh"
say_as=windows-test
build=$1
qt=$2
shift 2

# Z: is wine's view of the Linux root.
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
gxx=$(command -v x86_64-w64-mingw32-g++-posix || command -v x86_64-w64-mingw32-g++)
runtime_dirs=""
for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
    found=$("$gxx" -print-file-name="$dll")
    [ -f "$found" ] || { say "$dll of mingw-w64 not found"; exit 1; }
    runtime_dirs="$runtime_dirs;$(winpath "$(dirname "$found")")"
done

export WINEARCH=win64
# Wine reads Linux file names in the locale's character set: UTF-8, as the game's names are.
export LC_ALL=C.UTF-8
# The prefix and a home of its own: wine links the Windows desktop and documents to folders
# of $HOME, and the launcher writes its shortcut there.
wine_root=$(mktemp -d "${TMPDIR:-/tmp}/pellwick-wine.XXXXXX")
export WINEPREFIX="$wine_root/prefix"
export HOME="$wine_root/home"
mkdir -p "$HOME"
# No Mono or Gecko prompts in a fresh prefix; no debugger messages on the output.
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEDEBUG=-all
# Wine hands QT_* variables to Windows programs only with a WINE prefix; without this a Qt
# program writes its messages to the debugger channel instead of stderr.
export WINEQT_FORCE_STDERR_LOGGING=1
export WINEPATH="$(winpath "$qt/bin")$runtime_dirs"
export WINEQT_PLUGIN_PATH="$(winpath "$qt/plugins")"
# The signature tests sign with the real minisign; wine starts the machine's own.
if minisign=$(command -v minisign); then
    export PELLWICK_MINISIGN="$(winpath "$minisign")"
fi
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
cleanup() {
    "$wineserver" -k 2>/dev/null || true
    "$wineserver" -w 2>/dev/null || true
    rm -rf "$wine_root"
}
trap cleanup EXIT INT TERM

"$wine" wineboot -i
"$wineserver" -w
# A crash must end the test at once, not wait for a click on wine's crash dialog.
"$wine" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null
# One server for the whole run: tests start quicker when it does not come and go.
"$wineserver" -p || true
step "wine prefix"

log=$build/ctest.log
status=0
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" "$@" 2>&1 | tee "$log" || true
if grep -q "No tests were found" "$log" || ! grep -q "100% tests passed" "$log"; then
    status=1
fi
step "tests under wine"

"$root/scripts/windows-e2e.sh" "$build" "${PELLWICK_ONEFILE_BUILD:?the one-file launcher build}" || status=1
step "end-to-end road under wine"
# Signed releases over https, through wine's schannel.
if [ -n "${PELLWICK_SIGNED_BUILD:-}" ]; then
    "$root/scripts/windows-e2e-signed.sh" "$build" "$PELLWICK_SIGNED_BUILD" || status=1
    step "signed releases over https under wine"
fi
exit $status
