#!/bin/sh
# Derives from a cross-built Windows Qt (windows-qt.sh) the Qt the launcher uses: the same files
# with a Qt5Network.dll whose schannel backend offers ALPN, so that the launcher speaks HTTP/2
# over https. Qt 5.15 compiles its schannel ALPN code only when the Windows headers claim 8.1
# and the compiler is not MinGW; mingw-w64's sspi.h has every ALPN type that code uses, and
# the code still asks at run time for Windows 8.1 or later before it offers ALPN.
# windows-qt-alpn.patch changes that guard and no exported symbol, so only the QtNetwork
# module is rebuilt, from the same Debian source, against the base Qt's own qmake, headers and
# configuration. The result is kept beside the base under a key of its own (the base's key and
# the patch's digest) and reused; the base stays as it is.
#
# Argument: the base Qt prefix. Expects the PATH windows-qt.sh sets up (mingw-w64's posix
# compilers under their unsuffixed names). Prints the derived prefix on stdout; everything
# else goes to stderr.
set -eu
base=$(cd "$1" && pwd)
scripts=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=windows-qt-source.sh source-path=SCRIPTDIR
. "$scripts/windows-qt-source.sh"
patch_file=$scripts/windows-qt-alpn.patch
cache=$(dirname "$base")
say() { echo "windows-qt: $*" >&2; }

[ -e "$base/.complete" ] || { say "$base is not a complete Qt build"; exit 1; }
key=$(sha256sum <"$patch_file" | cut -c1-12)
prefix=$base-alpn-$key

exec 8>"$cache/qt-alpn.lock"
flock 8
if [ -e "$prefix/.complete" ]; then
    say "reusing $prefix (QtNetwork with ALPN)"
    echo "$prefix"
    exit 0
fi
started=$(date +%s)
version=$(head -n 1 "$base/.complete")
say "rebuilding QtNetwork $version with ALPN for $prefix (about 13 min on 2 free cores, half that on 4)"

log=$cache/qt-alpn-build.log
: >"$log"
run_logged() {
    if ! "$@" >>"$log" 2>&1; then
        say "failed: $*; last lines of $log:"
        tail -n 40 "$log" >&2
        exit 1
    fi
}

work=$cache/qt-alpn-build
qtbase_source "$version" "$work"
# No fuzz: a Qt whose schannel code reads otherwise needs the patch looked at again, not a
# QtNetwork built without ALPN.
if ! patch -d "$src" -p1 --forward --fuzz=0 --no-backup-if-mismatch -r - <"$patch_file" >>"$log" 2>&1; then
    say "$patch_file does not apply to qtbase $version (the ALPN guard of"
    say "src/network/ssl/qsslsocket_schannel.cpp reads otherwise): adapt the patch to this Qt"
    tail -n 10 "$log" >&2
    exit 1
fi

# The module's configuration as qtbase's configure wrote it for the base: its features (from
# the installed module files) and its generated headers.
network=$src/src/network
grep -h -E '^(QT\.network(_private)?\.(enabled|disabled)_features|QMAKE_LIBS_[A-Z_0-9]+) =' \
    "$base/mkspecs/modules/qt_lib_network.pri" "$base/mkspecs/modules/qt_lib_network_private.pri" \
    >"$network/qtnetwork-config.pri"
sed -n 's/^QT_CONFIG += /QT.network.QT_CONFIG = /p' "$base/mkspecs/modules/qt_lib_network.pri" \
    >>"$network/qtnetwork-config.pri"
grep -q '^QT\.network\.enabled_features = .*schannel' "$network/qtnetwork-config.pri" ||
    { say "the base Qt's QtNetwork has no schannel feature"; exit 1; }
cp "$base/include/QtNetwork/qtnetwork-config.h" "$network/"
cp "$base/include/QtNetwork/$(sed -n 's/^QT.network.VERSION = //p' "$base/mkspecs/modules/qt_lib_network.pri")/QtNetwork/private/qtnetwork-config_p.h" "$network/"

cd "$network"
run_logged "$base/bin/qmake" network.pro
say "configured after $(( $(date +%s) - started )) s"
run_logged make -j"$(nproc)"
say "compiled after $(( $(date +%s) - started )) s"
built=$src/bin/Qt5Network.dll
[ -f "$built" ] || { say "the QtNetwork build left no $built"; exit 1; }

# The rebuilt library must be the base's but for ALPN: the same exports and imports (so every
# program and plugin linked against the base's import library and DLLs fits it), and the ALPN
# code compiled in, recognised by a message only that code carries.
objdump=x86_64-w64-mingw32-objdump
exports() { "$objdump" -p "$1" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk 'NF { print $NF }'; }
imports() { "$objdump" -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort; }
[ "$(exports "$built")" = "$(exports "$base/bin/Qt5Network.dll")" ] ||
    { say "the rebuilt Qt5Network.dll exports other symbols than the base's"; exit 1; }
[ "$(imports "$built")" = "$(imports "$base/bin/Qt5Network.dll")" ] ||
    { say "the rebuilt Qt5Network.dll imports other DLLs than the base's"; exit 1; }
grep -q 'TLS ALPN extension' "$built" ||
    { say "the rebuilt Qt5Network.dll has no ALPN code: the patched guard stayed false"; exit 1; }

# The derived prefix: the base's files as hard links (a copy on another file system), with a
# file of its own wherever it differs. A linked file is only ever replaced, never written to,
# so the base stays byte for byte as it was.
rm -rf "$prefix" "$prefix.new"
cp -al "$base" "$prefix.new" 2>/dev/null || { rm -rf "$prefix.new"; cp -a "$base" "$prefix.new"; }
rm -f "$prefix.new/.complete" "$prefix.new/bin/Qt5Network.dll"
cp "$built" "$prefix.new/bin/Qt5Network.dll"
# pkg-config and libtool files name the prefix.
grep -rlI -F "$base" "$prefix.new" | while IFS= read -r f; do
    sed "s|$base|$prefix|g" "$f" >"$f.tmp"
    mv "$f.tmp" "$f"
done
# qmake has the base's prefix compiled in; this sends it to the derived one.
printf '[Paths]\nPrefix=..\nHostPrefix=..\n' >"$prefix.new/bin/qt.conf"
cd "$cache"
rm -rf "$work"
{ cat "$base/.complete"; echo "QtNetwork with $(basename "$patch_file") $key"; } >"$prefix.new/.complete"
mv "$prefix.new" "$prefix"
say "done in $(( $(date +%s) - started )) s"
echo "$prefix"
