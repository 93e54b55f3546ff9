#!/bin/sh
# Builds the Windows launcher as an operator ships it for signed releases over https: a
# minisign release key and a CA of its own compiled in, the update server at
# https://127.0.0.1:18443, the text news panel. The keys and certificates are test ones
# (scripts/test-keys.sh), made once into <build>/test-keys and kept, so that a later run
# rebuilds nothing; ca.pem is the CA compiled into the launcher.
# Arguments: the build folder and the Qt, libsodium and libcurl prefixes. Prints nothing on stdout.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
qt=$2
sodium=$3
curl=$4
keys=$build/test-keys

"$root/scripts/test-keys.sh" "$keys"

# ccache, when the machine has it, makes a second run and the second build cheap.
launcher=$(command -v ccache || true)
# CMake keeps the Qt it found first: a build folder made with another Qt starts afresh.
fresh=
[ ! -f "$build/CMakeCache.txt" ] ||
    grep -qxF "Qt5Core_DIR:PATH=$qt/lib/cmake/Qt5Core" "$build/CMakeCache.txt" || fresh=--fresh
cmake ${fresh:+"$fresh"} -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
      -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" \
      -DCMAKE_PREFIX_PATH="$qt;$sodium;$curl" -DCMAKE_BUILD_TYPE=Release -DPELLWICK_BUILD_TESTS=OFF \
      -DPELLWICK_NEWS_PANEL=text -DPELLWICK_UPDATE_SCHEME=https -DPELLWICK_UPDATE_HOST=127.0.0.1 \
      -DPELLWICK_UPDATE_PORT=18443 -DPELLWICK_UPDATE_CA="$keys/ca.pem" \
      -DPELLWICK_RELEASE_KEY="$keys/operator.pub" -DPELLWICK_NEWS_PAGE=127.0.0.1:18081/launcher >&2
cmake --build "$build" -j"$(nproc)" --target pellwick >&2
