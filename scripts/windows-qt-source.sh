# shellcheck shell=sh
# Fetches Debian's qtbase source package of one version into a work folder, as the Windows Qt
# build (windows-qt.sh) needs it; sourced by it after scripts/lib.sh.
#   qtbase_source VERSION WORK   empties WORK, unpacks the source there and sets src to it
# shellcheck source=debian-source.sh source-path=SCRIPTDIR
. "$(dirname "$0")/debian-source.sh"
qtbase_source() {
    debian_source qtbase-opensource-src "$1" "$2"

    # Windows' own import libraries are spelled in lower case in mingw-w64; a case-sensitive
    # file system does not find -lSecur32 and -lCrypt32.
    sed -i 's/-lSecur32/-lsecur32/g; s/-lCrypt32/-lcrypt32/g' "$src/src/network/ssl/ssl.pri"
}
