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
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=lib.sh source-path=SCRIPTDIR
. "$root/scripts/lib.sh"
# shellcheck source=windows-qt-source.sh source-path=SCRIPTDIR
. "$root/scripts/windows-qt-source.sh"

install_packages g++ make perl xz-utils dpkg-dev g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix \
    binutils-mingw-w64-x86-64

# The default win32 thread model of mingw-w64 has no std::mutex or std::thread; the posix one
# does. Qt's mkspec calls the unsuffixed names, so they lead to the posix compilers.
tools=$cache/mingw-posix-bin
mkdir -p "$cache" "$tools"
for t in gcc g++ c++ cpp gcc-ar gcc-nm gcc-ranlib; do
    [ -x "/usr/bin/x86_64-w64-mingw32-$t-posix" ] &&
        ln -sfn "/usr/bin/x86_64-w64-mingw32-$t-posix" "$tools/x86_64-w64-mingw32-$t"
done
PATH=$tools:$PATH
export PATH

# The same Qt release the Linux build uses, so both builds meet the same Qt behaviour.
version=$(debian_source_version libqt5core5a)
[ -n "$version" ] || { say "no Qt 5 version found in apt"; exit 1; }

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
cache_begin qt5-win64$suffix qt$suffix "qtbase $version, $compiler" "$version" "$configure_line" "$compiler"
say "building $variant qtbase $version with $compiler into $prefix"

work=$cache/qt$suffix-build
qtbase_source "$version" "$work"

log=$cache/qt$suffix-build.log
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
cache_done
