#!/bin/sh
# Cross-builds libsodium for 64-bit Windows with mingw-w64 from Debian's own source package, as a
# static library, once per source version and compiler version, into a cache outside the
# checkout (beside Qt's). Prints the prefix on stdout (include/, lib/libsodium.a,
# lib/pkgconfig/libsodium.pc); everything else goes to stderr.
#
#   PELLWICK_CACHE   cache folder (default: ~/.cache/pellwick)
set -eu
scripts=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=debian-source.sh source-path=SCRIPTDIR
. "$scripts/debian-source.sh"
cache=${PELLWICK_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/pellwick}
mkdir -p "$cache"
say() { echo "windows-sodium: $*" >&2; }

if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
export DEBIAN_FRONTEND=noninteractive

# Debian's source is upstream's git tree without a generated configure script: autotools make
# it, as the package's own build does.
packages="make dpkg-dev autoconf automake libtool gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64"
missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
    say "installing$missing"
    $SUDO apt-get update -qq >&2
    $SUDO apt-get install -y -qq --no-install-recommends $missing >&2
fi

# The posix thread model, as Qt for Windows and the launcher are built with.
cc=$(command -v x86_64-w64-mingw32-gcc-posix) || { say "x86_64-w64-mingw32-gcc-posix not found"; exit 1; }

# The libsodium release the Linux build links, so both builds check signatures with the same code.
version=$(dpkg-query -W -f='${source:Version}' libsodium23 2>/dev/null || true)
[ -n "$version" ] ||
    version=$(apt-cache policy libsodium23 | awk '/Candidate:/ { print $2 }')
[ -n "$version" ] && [ "$version" != "(none)" ] || { say "no libsodium version found in apt"; exit 1; }

configure_line="--host=x86_64-w64-mingw32 --disable-shared --enable-static --with-pic=no
 --disable-pie --disable-ssp --enable-opt=no"
compiler="$("$cc" --version | head -n 1), gcc-mingw-w64-x86-64-posix $(dpkg-query -W -f='${Version}' gcc-mingw-w64-x86-64-posix)"
key=$(printf '%s\n%s\n%s\n' "$version" "$configure_line" "$compiler" | sha256sum | cut -c1-12)
prefix=$cache/sodium-win64-$key

exec 8>"$cache/sodium.lock"
flock 8
if [ -e "$prefix/.complete" ]; then
    say "reusing $prefix (libsodium $version, $compiler)"
    echo "$prefix"
    exit 0
fi
rm -rf "$prefix"
started=$(date +%s)
say "building libsodium $version with $compiler into $prefix"

work=$cache/sodium-build
debian_source libsodium "$version" "$work"
[ -e "$src/configure.ac" ] || { say "apt-get source left no libsodium source in $src"; exit 1; }

log=$cache/sodium-build.log
run_logged() {
    if ! "$@" >>"$log" 2>&1; then
        say "failed: $*; last lines of $log:"
        tail -n 40 "$log" >&2
        exit 1
    fi
}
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
printf '%s\n%s\n%s\n' "$version" "$configure_line" "$compiler" >"$prefix/.complete"
say "done in $(( $(date +%s) - started )) s"
echo "$prefix"
