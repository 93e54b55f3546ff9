#!/bin/sh
# Builds the Windows launcher as an operator ships it for signed releases over https: a
# minisign release key and a CA of its own compiled in, the update server at
# https://127.0.0.1:18443, the text news panel. The keys and certificates are test ones, made
# once into <build>/test-keys and kept, so that a later run rebuilds nothing:
#   operator.pub/.key   the release key pair (minisign, no password)
#   ca.pem/.key         the CA compiled into the launcher; server.pem/.key issued by it
#   other-ca.pem/.key   a CA the launcher does not know; other-server.pem/.key issued by it
# Arguments: the build folder and the Qt and libsodium prefixes. Prints nothing on stdout.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
qt=$2
sodium=$3
keys=$build/test-keys

make_keys() {
    rm -rf "$keys.new"
    mkdir -p "$keys.new"
    cd "$keys.new"
    minisign -G -W -p operator.pub -s operator.key >/dev/null
    newkey="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
    printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' >server.ext
    serial=1
    for ca in ca other-ca; do
        # shellcheck disable=SC2086
        openssl req -x509 $newkey -keyout "$ca.key" -out "$ca.pem" -days 3650 -subj "/CN=pellwick-test-$ca" \
            -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
        server=$( [ "$ca" = ca ] && echo server || echo other-server )
        # shellcheck disable=SC2086
        openssl req $newkey -keyout "$server.key" -out "$server.csr" -subj "/CN=127.0.0.1" 2>/dev/null
        openssl x509 -req -in "$server.csr" -CA "$ca.pem" -CAkey "$ca.key" -set_serial "$serial" \
            -out "$server.pem" -days 3650 -extfile server.ext 2>/dev/null
        serial=$((serial + 1))
    done
    cd - >/dev/null
    mv "$keys.new" "$keys"
}
[ -s "$keys/other-server.pem" ] || make_keys

# ccache, when the machine has it, makes a second run and the second build cheap.
launcher=$(command -v ccache || true)
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
      -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" \
      -DCMAKE_PREFIX_PATH="$qt;$sodium" -DCMAKE_BUILD_TYPE=Release -DPELLWICK_BUILD_TESTS=OFF \
      -DPELLWICK_NEWS_PANEL=text -DPELLWICK_UPDATE_SCHEME=https -DPELLWICK_UPDATE_HOST=127.0.0.1 \
      -DPELLWICK_UPDATE_PORT=18443 -DPELLWICK_UPDATE_CA="$keys/ca.pem" \
      -DPELLWICK_RELEASE_KEY="$keys/operator.pub" -DPELLWICK_NEWS_PAGE=127.0.0.1:18081/launcher >&2
cmake --build "$build" -j"$(nproc)" --target pellwick >&2
