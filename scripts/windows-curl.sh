#!/bin/sh
# Cross-builds libcurl for 64-bit Windows with mingw-w64 from Debian's own source packages, as
# static libraries: OpenSSL (its TLS), nghttp2 (HTTP/2) and curl, with mingw-w64's zlib
# (libz-mingw-w64-dev). Once per source versions, configure lines and compiler version, into a
# cache outside the checkout (beside Qt's and libsodium's). Prints the prefix on stdout
# (include/, lib/libcurl.a, libssl.a, libcrypto.a, libnghttp2.a, lib/cmake/CURL/ for
# find_package(CURL) and its CURL::libcurl target); everything else goes to stderr.
#
#   PELLWICK_CACHE   cache folder (default: ~/.cache/pellwick)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=lib.sh source-path=SCRIPTDIR
. "$root/scripts/lib.sh"
# shellcheck source=debian-source.sh source-path=SCRIPTDIR
. "$root/scripts/debian-source.sh"

install_packages make perl cmake dpkg-dev autoconf automake libtool pkg-config gcc-mingw-w64-x86-64-posix \
    binutils-mingw-w64-x86-64 libz-mingw-w64-dev

# The posix thread model, as Qt for Windows and the launcher are built with.
triple=x86_64-w64-mingw32
cc=$(command -v $triple-gcc-posix) || { say "$triple-gcc-posix not found"; exit 1; }

# The releases apt would install on this machine now (the Linux build's libcurl and nghttp2,
# and the OpenSSL with Debian's latest fixes), as source versions: a binary rebuild's "+bN"
# is not part of the source's version.
source_version() {
    v=$(debian_candidate "$1")
    [ -n "$v" ] || { say "no version of $1 found in apt"; exit 1; }
    echo "$v" | sed 's/+b[0-9]*$//'
}
openssl_version=$(source_version libssl3)
nghttp2_version=$(source_version libnghttp2-14)
curl_version=$(source_version libcurl4)
zlib_version=$(dpkg-query -W -f='${Version}' libz-mingw-w64-dev)

# OpenSSL: static, its providers built in (no module to load from disk), and its configuration
# folder one that only administrators can write, so that no openssl.cnf planted by a user
# changes what the launcher trusts. Configure takes CC, AR, RANLIB and RC from the environment.
openssl_line="mingw64 no-shared no-module no-tests --libdir=lib
 --openssldir=C:/Windows/System32/OpenSSL"
# nghttp2: the library only. Its configure finds clock_gettime in the posix thread model's
# libwinpthread, but the library then calls it through a declaration the headers lack and
# time_now_sec stays undefined; GetTickCount64 is its Windows road.
nghttp2_line="--host=$triple --enable-lib-only --disable-shared --enable-static
 ac_cv_func_clock_gettime=no"
# curl: HTTP and HTTPS only, OpenSSL with nghttp2 and zlib, Windows' own threaded resolver, no
# CA bundle or folder of the build machine compiled in (the launcher gives its CA or asks for
# the system's store).
curl_line="-DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF
 -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON -DCURL_USE_OPENSSL=ON -DCURL_USE_SCHANNEL=OFF
 -DUSE_NGHTTP2=ON -DCURL_ZLIB=ON -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_LIBIDN2=OFF
 -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF -DENABLE_THREADED_RESOLVER=ON
 -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_CA_FALLBACK=OFF -DOPENSSL_USE_STATIC_LIBS=ON"
# What curl's package configuration does before it looks for OpenSSL and zlib: this prefix's
# OpenSSL, and both as static libraries (FindOpenSSL then adds the Windows libraries OpenSSL
# calls, and FindZLIB takes libz.a rather than the import library of zlib1.dll), so that
# find_package(CURL) alone gives a CURL::libcurl that links whole into a program.
# shellcheck disable=SC2016
config_static='if(WIN32)
  if(NOT OPENSSL_ROOT_DIR)
    set(OPENSSL_ROOT_DIR "${PACKAGE_PREFIX_DIR}")
  endif()
  set(OPENSSL_USE_STATIC_LIBS ON)
  set(ZLIB_USE_STATIC_LIBS ON)
endif()'
compiler="$("$cc" --version | head -n 1), gcc-mingw-w64-x86-64-posix $(dpkg-query -W -f='${Version}' gcc-mingw-w64-x86-64-posix)"
description=$(printf 'openssl %s\n%s\nnghttp2 %s\n%s\ncurl %s\n%s\n%s\nzlib %s\n%s\n' \
    "$openssl_version" "$openssl_line" "$nghttp2_version" "$nghttp2_line" \
    "$curl_version" "$curl_line" "$config_static" "$zlib_version" "$compiler")
cache_begin curl-win64 curl "curl $curl_version, nghttp2 $nghttp2_version, openssl $openssl_version" "$description"
say "building curl $curl_version, nghttp2 $nghttp2_version and openssl $openssl_version with $compiler into $prefix"

log=$cache/curl-build.log
: >"$log"
jobs=$(nproc)
[ "$jobs" -le 6 ] || jobs=6
work=$cache/curl-build

# OpenSSL.
debian_source openssl "$openssl_version" "$work/openssl"
cd "$src"
# shellcheck disable=SC2086
run_logged env CC="$cc" AR=$triple-ar RANLIB=$triple-ranlib RC=$triple-windres \
    perl Configure $openssl_line --prefix="$prefix"
run_logged make -j"$jobs" build_libs
run_logged make install_dev
say "OpenSSL after $(( $(date +%s) - started )) s"

# nghttp2.
debian_source nghttp2 "$nghttp2_version" "$work/nghttp2"
cd "$src"
[ -x configure ] || run_logged autoreconf -fi
# shellcheck disable=SC2086
run_logged env CC="$cc" CFLAGS="-O2" ./configure --prefix="$prefix" $nghttp2_line
run_logged make -j"$jobs" -C lib
run_logged make -C lib install
say "nghttp2 after $(( $(date +%s) - started )) s"

# curl, with its own CMake build, which installs the package configuration find_package(CURL)
# reads. nghttp2's header declares its functions as DLL imports unless NGHTTP2_STATICLIB.
debian_source curl "$curl_version" "$work/curl"
cd "$src"
template=CMake/curl-config.cmake.in
grep -q '^include(CMakeFindDependencyMacro)$' "$template" ||
    { say "$template has no include(CMakeFindDependencyMacro) line to put the static settings before"; exit 1; }
printf '%s\n' "$config_static" >"$work/config-static.cmake"
sed -i "/^include(CMakeFindDependencyMacro)\$/{
r $work/config-static.cmake
}" "$template"
# shellcheck disable=SC2086
run_logged cmake -S . -B "$work/curl-build" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=x86_64 -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_RC_COMPILER=$triple-windres -DCMAKE_C_FLAGS="-DNGHTTP2_STATICLIB" \
    -DCMAKE_FIND_ROOT_PATH="$prefix;/usr/$triple" -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER \
    -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY \
    -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DOPENSSL_ROOT_DIR="$prefix" -DNGHTTP2_INCLUDE_DIR="$prefix/include" \
    -DNGHTTP2_LIBRARY="$prefix/lib/libnghttp2.a" $curl_line
run_logged cmake --build "$work/curl-build" -j"$jobs"
run_logged cmake --install "$work/curl-build"
say "curl after $(( $(date +%s) - started )) s"

cd "$cache"
rm -rf "$work"
cache_done
