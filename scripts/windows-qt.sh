#!/bin/sh
# Cross-builds Qt 5 (qtbase) for 64-bit Windows with mingw-w64 from Debian's own source package,
# once per source version, configure line and compiler version, into a cache outside the
# checkout. Prints the Qt prefix on stdout; everything else goes to stderr.
#
#   windows-qt.sh          shared Qt (DLLs), for the test programs
#   windows-qt.sh static   static Qt with a static C and C++ runtime, for the one-file launcher
#                          (its own cache folder, lock and work folder)
#   PELLWICK_CACHE   cache folder (default: ~/.cache/pellwick)
set -eu
variant=${1:-shared}
case $variant in
    shared) suffix= ;;
    static) suffix=-static ;;
    *) echo "windows-qt: unknown variant $variant (shared or static)" >&2; exit 2 ;;
esac
scripts=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=windows-qt-source.sh source-path=SCRIPTDIR
. "$scripts/windows-qt-source.sh"
cache=${PELLWICK_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/pellwick}
mkdir -p "$cache"
say() { echo "windows-qt: $*" >&2; }

if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
export DEBIAN_FRONTEND=noninteractive

packages="g++ make perl xz-utils dpkg-dev g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
          binutils-mingw-w64-x86-64"
missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
    say "installing$missing"
    $SUDO apt-get update -qq >&2
    $SUDO apt-get install -y -qq --no-install-recommends $missing >&2
fi

# The default win32 thread model of mingw-w64 has no std::mutex or std::thread; the posix one
# does. Qt's mkspec calls the unsuffixed names, so they lead to the posix compilers.
tools=$cache/mingw-posix-bin
mkdir -p "$tools"
for t in gcc g++ c++ cpp gcc-ar gcc-nm gcc-ranlib; do
    [ -x "/usr/bin/x86_64-w64-mingw32-$t-posix" ] &&
        ln -sfn "/usr/bin/x86_64-w64-mingw32-$t-posix" "$tools/x86_64-w64-mingw32-$t"
done
PATH=$tools:$PATH
export PATH

# The same Qt release the Linux build uses, so both builds meet the same Qt behaviour.
version=$(dpkg-query -W -f='${source:Version}' libqt5core5a 2>/dev/null || true)
[ -n "$version" ] ||
    version=$(apt-cache policy libqt5core5a | awk '/Candidate:/ { print $2 }')
[ -n "$version" ] && [ "$version" != "(none)" ] || { say "no Qt 5 version found in apt"; exit 1; }

configure_line="-xplatform win32-g++ -device-option CROSS_COMPILE=x86_64-w64-mingw32- -release
 -opensource -confirm-license -nomake examples -nomake tests -no-opengl -no-dbus -no-icu
 -no-vulkan -no-direct2d -qt-zlib -qt-libpng -qt-libjpeg -qt-freetype -qt-pcre -qt-harfbuzz
 -no-openssl -schannel -no-feature-tabletevent -no-feature-sql -no-feature-concurrent
 -no-feature-printer"
# The static variant is what the launcher ships as: one Pellwick.exe with Qt, its platform
# plugin and the MinGW runtime inside, so that the self-update replaces all of it.
[ "$variant" = shared ] || configure_line="$configure_line -static -static-runtime"
# gcc calls itself "12-posix" in every Debian revision; the package version tells builds apart.
compiler="$(x86_64-w64-mingw32-g++ --version | head -n 1), g++-mingw-w64-x86-64-posix $(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix)"
key=$(printf '%s\n%s\n%s\n' "$version" "$configure_line" "$compiler" | sha256sum | cut -c1-12)
prefix=$cache/qt5-win64$suffix-$key

exec 9>"$cache/qt$suffix.lock"
flock 9
if [ -e "$prefix/.complete" ]; then
    say "reusing $prefix (qtbase $version, $compiler)"
    echo "$prefix"
    exit 0
fi
rm -rf "$prefix"
started=$(date +%s)
say "building $variant qtbase $version with $compiler into $prefix"

work=$cache/qt$suffix-build
qtbase_source "$version" "$work"

log=$cache/qt$suffix-build.log
run_logged() {
    if ! "$@" >>"$log" 2>&1; then
        say "failed: $*; last lines of $log:"
        tail -n 40 "$log" >&2
        exit 1
    fi
}
: >"$log"
cd "$src"
# shellcheck disable=SC2086
run_logged ./configure -prefix "$prefix" $configure_line
say "configured after $(( $(date +%s) - started )) s"
run_logged make -j"${PELLWICK_JOBS:-$(nproc)}"
say "compiled after $(( $(date +%s) - started )) s"
run_logged make install
cd "$cache"
rm -rf "$work"
printf '%s\n%s\n%s\n' "$version" "$configure_line" "$compiler" >"$prefix/.complete"
say "done in $(( $(date +%s) - started )) s"
echo "$prefix"
