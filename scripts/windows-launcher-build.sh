#!/bin/sh
# Builds the Windows launcher alone, as it ships: with the static Qt (windows-qt.sh static) it is
# one Pellwick.exe, Qt, libsodium, libcurl and the MinGW runtime linked in. Arguments: the build
# folder, the Qt, libsodium and libcurl prefixes, then further -D options for CMake (the
# deployment's). Prints nothing on stdout.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
qt=$2
sodium=$3
curl=$4
shift 4

# ccache, when the machine has it, makes a second run and the second build cheap.
launcher=$(command -v ccache || true)
# CMake keeps the Qt it found first: a build folder made with another Qt starts afresh.
fresh=
[ ! -f "$build/CMakeCache.txt" ] ||
    grep -qxF "Qt5Core_DIR:PATH=$qt/lib/cmake/Qt5Core" "$build/CMakeCache.txt" || fresh=--fresh
cmake ${fresh:+"$fresh"} -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
      -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" \
      -DCMAKE_PREFIX_PATH="$qt;$sodium;$curl" -DCMAKE_BUILD_TYPE=Release -DPELLWICK_BUILD_TESTS=OFF \
      -DPELLWICK_NEWS_PANEL=text "$@" >&2
cmake --build "$build" -j"${PELLWICK_JOBS:-$(nproc)}" --target pellwick >&2
