#!/bin/sh
# Cross-builds libsodium for 64-bit Windows with mingw-w64 from Debian's own source package, as a
# static library, once per source version and compiler version, into a cache outside the
# checkout (beside Qt's). Prints the prefix on stdout (include/, lib/libsodium.a,
# lib/pkgconfig/libsodium.pc); everything else goes to stderr.
#
#   PELLWICK_CACHE   cache folder (default: ~/.cache/pellwick)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=lib.sh source-path=SCRIPTDIR
. "$root/scripts/lib.sh"
# shellcheck source=debian-source.sh source-path=SCRIPTDIR
. "$root/scripts/debian-source.sh"

# Debian's source is upstream's git tree without a generated configure script: autotools make
# it, as the package's own build does.
install_packages make dpkg-dev autoconf automake libtool gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64

# The posix thread model, as Qt for Windows and the launcher are built with.
cc=$(command -v x86_64-w64-mingw32-gcc-posix) || { say "x86_64-w64-mingw32-gcc-posix not found"; exit 1; }

# The libsodium release the Linux build links, so both builds check signatures with the same code.
version=$(debian_source_version libsodium23)
[ -n "$version" ] || { say "no libsodium version found in apt"; exit 1; }

configure_line="--host=x86_64-w64-mingw32 --disable-shared --enable-static --with-pic=no
 --disable-pie --disable-ssp --enable-opt=no"
compiler="$("$cc" --version | head -n 1), gcc-mingw-w64-x86-64-posix $(dpkg-query -W -f='${Version}' gcc-mingw-w64-x86-64-posix)"
cache_begin sodium-win64 sodium "libsodium $version, $compiler" "$version" "$configure_line" "$compiler"
say "building libsodium $version with $compiler into $prefix"

work=$cache/sodium-build
debian_source libsodium "$version" "$work"
[ -e "$src/configure.ac" ] || { say "apt-get source left no libsodium source in $src"; exit 1; }

log=$cache/sodium-build.log
: >"$log"
cd "$src"
# autoreconf rather than upstream's autogen.sh, which would fetch config.guess from the network.
[ -x configure ] || run_logged autoreconf -fi
# -O2 instead of its -O3 default; --enable-opt=no keeps it portable (no -march=native in a
# library that ships to players).
# shellcheck disable=SC2086
run_logged env CC="$cc" CFLAGS="-O2" ./configure --prefix="$prefix" $configure_line
say "configured after $(( $(date +%s) - started )) s"
run_logged make -j"$(nproc)"
run_logged make install
cd "$cache"
rm -rf "$work"
cache_done
