#!/bin/sh
# Makes the test keys and certificates of the https roads into a folder, once: a later call
# finds them there and keeps them, so that nothing built from them is rebuilt.
#   operator.pub/.key   a release key pair (minisign, no password)
#   ca.pem/.key         a CA of the operator's; server.pem/.key issued by it for 127.0.0.1
#   other-ca.pem/.key   a CA the launcher does not know; other-server.pem/.key issued by it
# Argument: the folder. Prints nothing on stdout.
set -eu
keys=$1
[ -s "$keys/other-server.pem" ] && exit 0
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
