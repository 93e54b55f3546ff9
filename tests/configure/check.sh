#!/bin/sh
# What configure accepts and what it says it compiled in: run on scratch build folders.
# Usage: check.sh CMAKE SOURCE_DIR WORK_DIR
set -u
cmake=$1 source=$2 work=$3
settings="$source/tests/configure"
rm -rf "$work" && mkdir -p "$work" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

configure() { # name, then -D options
    name=$1; shift
    "$cmake" -S "$settings" -B "$work/$name" -DPELLWICK_SOURCE="$source" "$@" >"$work/$name.log" 2>&1
}
expect_refused() { # name, text the refusal names, -D options
    name=$1 why=$2; shift 2
    if configure "$name" "$@"; then fail "$name: configured"; 
    elif ! grep -q -- "$why" "$work/$name.log"; then fail "$name: refusal does not name $why"; cat "$work/$name.log"; fi
}
expect_line() { # name, line
    grep -qxF -- "-- $2" "$work/$1.log" || { fail "$1: no line \"$2\""; cat "$work/$1.log"; }
}

# A host holding a scheme, a path or a port.
expect_refused host-scheme PELLWICK_UPDATE_HOST -DPELLWICK_UPDATE_HOST=https://updates.example.org
expect_refused host-path PELLWICK_UPDATE_HOST -DPELLWICK_UPDATE_HOST=updates.example.org/zeph2
expect_refused host-port PELLWICK_UPDATE_HOST -DPELLWICK_UPDATE_HOST=updates.example.org:8443
expect_refused host-empty PELLWICK_UPDATE_HOST -DPELLWICK_UPDATE_HOST=
expect_refused news-ftp PELLWICK_NEWS_PAGE -DPELLWICK_NEWS_PAGE=ftp://news.example.org/
expect_refused mirrors-ca PELLWICK_UPDATE_MIRRORS_CA -DPELLWICK_UPDATE_MIRRORS_CA=pinned
expect_refused key-typo PELLWICK_RELEASE_KEY -DPELLWICK_RELEASE_KEY=RWQnotakey

# Plain defaults.
if configure plain -DPELLWICK_UPDATE_HOST=updates.example.org -DPELLWICK_NEWS_PAGE=news.example.org/launcher; then
    expect_line plain "Pellwick update server: http://updates.example.org:80/zeph2/"
    expect_line plain "Pellwick release keys: none (releases are used unsigned)"
    expect_line plain "Pellwick news page: http://news.example.org/launcher"
    grep -q 'NewsPage\[\] = "http://news.example.org/launcher"' "$work/plain/buildconfig.h" || fail "plain: news page not compiled in with http"
else
    fail "plain: refused"; cat "$work/plain.log"
fi

# Everything an https operator sets: a CA, two keys (one as its .pub file), mirrors, an https news page.
ca="$work/ca.pem"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/ca.key" -out "$ca" -days 2 -subj /CN=pellwick-test-ca >/dev/null 2>&1 \
    || fail "openssl could not make a CA"
fingerprint=$(openssl x509 -noout -fingerprint -sha256 -in "$ca" | sed 's/.*=//')
if command -v minisign >/dev/null 2>&1; then
    minisign -G -W -p "$work/a.pub" -s "$work/a.key" >/dev/null 2>&1 && minisign -G -W -p "$work/b.pub" -s "$work/b.key" >/dev/null 2>&1 \
        || fail "minisign could not make keys"
    id_a=$(sed -n 's/^untrusted comment: minisign public key //p' "$work/a.pub")
    id_b=$(sed -n 's/^untrusted comment: minisign public key //p' "$work/b.pub")
    line_b=$(grep '^RW' "$work/b.pub")
    if configure full -DPELLWICK_UPDATE_HOST=updates.example.org -DPELLWICK_UPDATE_SCHEME=https -DPELLWICK_UPDATE_CA="$ca" \
        "-DPELLWICK_RELEASE_KEY=$work/a.pub;$line_b" "-DPELLWICK_UPDATE_MIRRORS=https://m1.example.org/game;http://m2.example.org:8080" \
        -DPELLWICK_UPDATE_MIRRORS_CA=pinned -DPELLWICK_NEWS_PAGE=https://news.example.org/launcher; then
        expect_line full "Pellwick update server: https://updates.example.org:443/zeph2/"
        expect_line full "Pellwick update server CA: $ca (SHA-256 $fingerprint)"
        expect_line full "Pellwick release keys: $id_a, $id_b"
        expect_line full "Pellwick mirrors: https://m1.example.org/game, http://m2.example.org:8080 (https trusted: pinned)"
        expect_line full "Pellwick news page: https://news.example.org/launcher"
        grep -q "UpdateMirrorsPinned = true" "$work/full/buildconfig.h" || fail "full: mirrors not pinned"
        grep -q "ReleaseKey\[\] = \"$(grep '^RW' "$work/a.pub")\\\\n$line_b\"" "$work/full/buildconfig.h" \
            || fail "full: the two keys are not compiled in as a list"
    else
        fail "full: refused"; cat "$work/full.log"
    fi
else
    echo "minisign is not installed: the keyed summary is not checked"
fi

[ "$failures" -eq 0 ] && echo "all configure checks passed"
[ "$failures" -eq 0 ]
