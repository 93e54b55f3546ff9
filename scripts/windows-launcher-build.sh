#!/bin/sh
# Builds the Windows launcher alone, as it ships: with the static Qt (windows-qt.sh static) it is
# one Pellwick.exe, Qt, libsodium, libcurl and the MinGW runtime linked in. Arguments: the build
# folder, the Qt, libsodium and libcurl prefixes, then further -D options for CMake (the
# deployment's). Prints nothing on stdout.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=lib.sh source-path=SCRIPTDIR
. "$root/scripts/lib.sh"
build=$1
qt=$2
sodium=$3
curl=$4
shift 4

windows_configure "$build" "$qt" "$sodium" "$curl" -DPELLWICK_BUILD_TESTS=OFF "$@" >&2
cmake --build "$build" -j"${PELLWICK_JOBS:-$(nproc)}" --target pellwick >&2
