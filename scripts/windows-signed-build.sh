#!/bin/sh
# Builds the Windows launcher as an operator ships it for signed releases over https: a
# minisign release key and a CA of its own compiled in, the update server at
# https://127.0.0.1:18443, the text news panel. The keys and certificates are test ones
# (scripts/test-keys.sh), made once into <build>/test-keys and kept, so that a later run
# rebuilds nothing; ca.pem is the CA compiled into the launcher.
# Arguments: the build folder and the Qt, libsodium and libcurl prefixes (with the static Qt,
# the one-file launcher). Prints nothing on stdout.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
qt=$2
sodium=$3
curl=$4
keys=$build/test-keys

"$root/scripts/test-keys.sh" "$keys"

"$root/scripts/windows-launcher-build.sh" "$build" "$qt" "$sodium" "$curl" \
    -DPELLWICK_UPDATE_SCHEME=https -DPELLWICK_UPDATE_HOST=127.0.0.1 -DPELLWICK_UPDATE_PORT=18443 \
    -DPELLWICK_UPDATE_CA="$keys/ca.pem" -DPELLWICK_RELEASE_KEY="$keys/operator.pub" \
    -DPELLWICK_NEWS_PAGE=127.0.0.1:18081/launcher
