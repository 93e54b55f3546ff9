#!/bin/sh
# Cross-builds libsodium for 64-bit Windows with mingw-w64 from Debian's own source package, as a
# static library, once per source version and compiler version, into a cache outside the
# checkout (beside Qt's). Prints the prefix on stdout (include/, lib/libsodium.a,
# lib/pkgconfig/libsodium.pc); everything else goes to stderr.
#
#   PELLWICK_CACHE   cache folder (default: ~/.cache/pellwick)
set -eu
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

# apt-get source through a private apt configuration with its own lists and cache (one of its
# own, so that a Qt build running at the same time keeps its own), leaving the system's sources
# and package lists exactly as they are.
apt_dir=$cache/apt-sodium
rm -rf "$apt_dir"
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
cat >"$apt_dir/sources.list.d/debian-src.sources" <<SRC
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
apt_private() {
    apt-get -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$apt_dir/sources.list.d" \
        -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache" \
        -o Debug::NoLocking=1 -o APT::Sandbox::User=root "$@"
}
apt_private update -qq >&2

work=$cache/sodium-build
rm -rf "$work"
mkdir -p "$work"
(cd "$work" && apt_private source -qq "libsodium=$version") >&2
src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'libsodium-*' | head -n 1)
[ -n "$src" ] && [ -e "$src/configure.ac" ] || { say "apt-get source left no source folder"; exit 1; }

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
rm -rf "$work" "$apt_dir"
printf '%s\n%s\n%s\n' "$version" "$configure_line" "$compiler" >"$prefix/.complete"
say "done in $(( $(date +%s) - started )) s"
echo "$prefix"
