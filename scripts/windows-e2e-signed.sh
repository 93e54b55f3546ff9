#!/bin/sh
# The Windows launcher built for signed releases over https (windows-signed-build.sh) under
# wine, against nginx with TLS on 127.0.0.1:18443, through the launcher's own libcurl and
# OpenSSL (scripts/windows-curl.sh), with wine as it comes (it calls itself Windows 7):
#   1. a signed release is applied to an empty game folder, byte for byte, trusting only the
#      CA compiled into the launcher (the prefix's machine trusts no test CA), and every request
#      of the launcher came over HTTP/2 (nginx offers h2 by ALPN, OpenSSL asks for it);
#   2. a manifest changed after it was signed is refused: the folder stays byte-identical and
#      the player reads "Không xác minh được bản cập nhật";
#   3. a server whose certificate comes from another CA is not trusted: nothing is asked of it,
#      the folder stays byte-identical and the player reads "Không thể kết nối máy chủ cập nhật";
#      once while the machine does not trust that CA, once while it does, so that the refusal
#      is the launcher's own check that the chain ends at its CA, whatever the machine trusts.
# Called by windows-wine.sh inside its wine prefix; arguments: the Windows test build folder
# (for the operators' tool) and the signed launcher's build folder.
set -eu
road=windows-e2e-signed
build=$(cd "$1" && pwd)
signed=$(cd "$2" && pwd)
launcher=$signed/app/Pellwick.exe
tool=$build/tools/pellwick-manifest.exe
keys=$signed/test-keys
# shellcheck source=windows-e2e-common.sh source-path=SCRIPTDIR
. "$(dirname "$0")/windows-e2e-common.sh"
# The status texts as they reach the log: Qt writes them in the ANSI code page, which may turn
# some letters into others or into "?".
refused="pellwick.status: Kh.*ng x.*c minh .*c b.*n c.*p nh.*t"
untrusted="pellwick.status: Kh.*ng th.* k.*t n.*i m.*y ch.* c.*p nh.*t"
published=$work/published
mkdir -p "$published"

# Every file below a folder, hidden ones included, with its digest: equal listings are
# byte-identical folders. The instance lock is left out: it is there while a launcher runs, and
# the launcher is ended from outside.
listing() {
    (cd "$1" && find . -type f ! -name '.pellwick-*.lock' -print0 | LC_ALL=C sort -z | xargs -0r sha256sum)
}

# Files of the release that differ from the game folder's; none when every one is there.
mismatches() {
    (cd "$published" && find . -type f ! -name 'version.xml*' ! -name '*.pellwick-blockmap') |
        while IFS= read -r rel; do
            cmp -s "$published/$rel" "$1/$rel" || echo "$rel"
        done
}

publish_and_sign() {
    publish_folder published
    minisign -S -s "$keys/operator.key" -m "$published/version.xml" -x "$published/version.xml.minisig" \
        >/dev/null || fail "minisign could not sign"
}

# nginx with TLS on 127.0.0.1:18443 and the certificate of that name in $keys.
start_tls_nginx() {
    start_nginx port=18443 root="$published" certificate="$keys/$1.pem" certificate_key="$keys/$1.key" http2=on
}

# Makes the prefix's machine trust a CA: its current-user Root store, as the registry keeps it
# (one key per certificate, named by its SHA-1, holding the certificate as a serialized property).
trust_in_prefix() { # certificate name in $keys
    der=$(openssl x509 -in "$keys/$1.pem" -outform der | od -An -v -tx1 | tr -d ' \n')
    size=$((${#der} / 2))
    le32() { printf '%02x%02x%02x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
    # CERT_CERT_PROP_ID (32), X509_ASN_ENCODING (1), the length, the DER.
    blob="$(le32 32)$(le32 1)$(le32 "$size")$der"
    sha1=$(openssl x509 -in "$keys/$1.pem" -outform der | sha1sum | cut -c1-40 | tr a-f A-F)
    "$wine" reg add "HKCU\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\$sha1" \
        /v Blob /t REG_BINARY /d "$blob" /f >/dev/null 2>&1 || fail "could not make the prefix trust $1"
}

# Runs the launcher in a game folder until its status line matches, then ends it.
run_until() { # name, game folder, expected status pattern
    cp "$launcher" "$2/Pellwick.exe"
    assert_one_file "$2/Pellwick.exe" "$2"
    (cd "$2" && unset WINEPATH WINEQT_PLUGIN_PATH && WINEQT_LOGGING_RULES="pellwick.status.debug=true" \
        WINEQT_MESSAGE_PATTERN="%{pid} %{category}: %{message}" \
        exec "$wine" Pellwick.exe >"$work/launcher-$1.log" 2>&1) &
    launcher_pid=$!
    wait_for "LC_ALL=C grep -aq \"$3\" \"$work/launcher-$1.log\"" || fail "$1: the launcher did not say what was expected"
    kill -0 "$launcher_pid" 2>/dev/null || fail "$1: the launcher ended"
    "$wineserver" -k
    wait "$launcher_pid" 2>/dev/null || true
}

printf 'client image' >"$published/Main.exe"
mkdir -p "$published/Data/Maps" "$published/Âm thanh"
head -c 1048583 /dev/urandom >"$published/Data/item.pak"
printf '[Zeph]\r\nRes=1\r\n' >"$published/Data/zeph.ini"
printf 'nhạc nền' >"$published/Âm thanh/nhạc nền.ogg"
publish_and_sign
start_tls_nginx server

# 1. A signed release over https into an empty folder.
game=$work/game
mkdir -p "$game"
run_until signed "$game" "$success"
[ -z "$(mismatches "$game")" ] || fail "files differ after the signed update: $(mismatches "$game" | tr '\n' ' ')"
[ -z "$(find "$game" -name '*.pellwick-part' -o -name '*.pellwick-unverified')" ] ||
    fail "part or unverified files left after the update"
grep -q 'GET /zeph2/version.xml.minisig ' "$work/nginx/logs/access.log" || fail "the signature was not fetched"
# The request line in nginx's log ends with the protocol the request came over.
over_http2=$(grep -c '"GET [^"]* HTTP/2\.0"' "$work/nginx/logs/access.log" || true)
if [ "$over_http2" -eq 0 ] || grep -v '"GET [^"]* HTTP/2\.0"' "$work/nginx/logs/access.log" | grep -q .; then
    fail "the launcher's requests did not all come over HTTP/2"
fi
echo "windows-e2e-signed: a signed release was applied over https, in $over_http2 requests over HTTP/2"

# 2. The release changes after it was signed: the old signature goes with a new manifest. The
#    folder is the updated one without its manifest, which the launcher removes on every start.
tampered=$work/tampered
cp -a "$game" "$tampered"
rm -f "$tampered/version.xml" "$tampered/Pellwick.exe"
cp "$published/version.xml.minisig" "$work/old.minisig"
head -c 1048583 /dev/urandom >"$published/Data/item.pak"
publish_and_sign
cp "$work/old.minisig" "$published/version.xml.minisig"
cp "$launcher" "$tampered/Pellwick.exe"
before=$(listing "$tampered")
run_until tampered "$tampered" "$refused"
[ "$(listing "$tampered")" = "$before" ] || fail "the folder changed under a tampered manifest"
echo "windows-e2e-signed: a tampered manifest was refused and the folder left as it was"

# 3. A correctly signed release from a server whose certificate another CA issued: first a CA
#    the machine does not trust either, then one it trusts, which only the launcher's own check
#    that the chain ends at its CA refuses.
publish_and_sign
start_tls_nginx other-server
stranger=$work/stranger
cp -a "$tampered" "$stranger"
before=$(listing "$stranger")
for trusted in no yes; do
    # The launcher's TLS check never consults the machine's store when it carries a CA: the
    # handshake fails alike both times.
    reason="SslHandshakeFailedError"
    [ "$trusted" = no ] || trust_in_prefix other-ca
    : >"$work/nginx/logs/access.log"
    run_until "stranger-trusted-$trusted" "$stranger" "$untrusted"
    grep -aq "$reason" "$work/launcher-stranger-trusted-$trusted.log" ||
        fail "the untrusted server was refused, but not for the reason expected (machine trusts its CA: $trusted; no \"$reason\" in the log)"
    [ "$(listing "$stranger")" = "$before" ] || fail "the folder changed with an untrusted server (machine trusts its CA: $trusted)"
    ! grep -q 'GET ' "$work/nginx/logs/access.log" ||
        fail "the launcher asked an untrusted server for files (machine trusts its CA: $trusted)"
done
echo "windows-e2e-signed: a certificate from another CA was refused and the folder left as it was, whether or not the machine trusts that CA"
