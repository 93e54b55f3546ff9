#!/bin/sh
# A release like an operator's, served by nginx as operators configure it (https with
# `listen ... ssl http2`, `gzip on` with the usual gzip_types, the manifest compressed too),
# published, signed and deployed with pellwick-manifest: 326 files of mixed sizes (XML, text and
# JSON files that gzip compresses, so they come over HTTP/2 without a Content-Length) and two
# archives with block maps. Counted from nginx's access logs ($bytes_sent: headers included):
#   1. a fresh install over HTTP/2: bytes <= 1.03x the release's, requests <= 1.05x its files;
#   2. an update of 20 changed files and 5 x 8 KiB inside the first archive: bytes served <= the
#      changed files + 4 MB, from the update server alone and with a healthy mirror and a
#      lagging one (one release behind) beside it; no server sends a whole archive;
#   3. an unsized right answer (gzip over HTTP/2; gzip over HTTP/1.1 ended by closing the
#      connection, nginx's `chunked_transfer_encoding off`) is asked at most 10 times.
# The launcher is bench-release: the update run and its worker as the launcher sets them up.
# RELEASE_MIB: the archives' sizes in MiB ("120 60"; smaller to iterate). BENCH_BUILD: build
# folder with bench-release and pellwick-manifest (default <repo>/build-bench, built here when
# missing); BENCH_TMP (/tmp); BENCH_KEEP=1 keeps the folder with the logs. Uses ports from
# 18400 on.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${BENCH_BUILD:-$root/build-bench}" 2>/dev/null && pwd || echo "${BENCH_BUILD:-$root/build-bench}")
tmpbase=${BENCH_TMP:-/tmp}
archives=${RELEASE_MIB:-120 60}
. "$root/bench/common.sh"
export no_proxy=127.0.0.1 NO_PROXY=127.0.0.1

if [ ! -x "$build/bench/bench-release" ] || [ ! -x "$build/tools/pellwick-manifest" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPELLWICK_BUILD_TESTS=OFF >/dev/null
    cmake --build "$build" -j6 --target bench-release pellwick-manifest
fi
launcher=$build/bench/bench-release
pm=$build/tools/pellwick-manifest
T=$(mktemp -d "$tmpbase/pellwick-release.XXXXXX")
servers="main good lag close"
cleanup() {
    for s in $servers; do stop_nginx "$T/$s"; done
    if [ "${BENCH_KEEP:-}" = 1 ]; then echo "kept $T" >&2; else rm -rf "$T"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- The releases, published and signed as the README's release road does.
# shellcheck disable=SC2086
python3 "$root/bench/release.py" "$T/game1" "$T/game2" $archives > "$T/changed.txt"
minisign -G -W -p "$T/release.pub" -s "$T/release.key" >/dev/null
"$pm" publish "$T/game1" --out "$T/releases/r1" --sign "$T/release.key" --expires 30d >/dev/null
sleep 1 # the next release's signature is newer
"$pm" publish "$T/game2" --out "$T/releases/r2" --sign "$T/release.key" --expires 30d \
    --previous "$T/releases/r1/version.xml" >/dev/null
for s in main good lag; do mkdir -p "$T/srv/$s"; done
"$pm" deploy "$T/releases/r2" "$T/srv/main/zeph2" --delete >/dev/null
"$pm" deploy "$T/releases/r2" "$T/srv/good/zeph2" --delete >/dev/null
"$pm" deploy "$T/releases/r1" "$T/srv/lag/zeph2" --delete >/dev/null

release_files=$(find "$T/game2" -type f | wc -l)
release_bytes=$(find "$T/game2" -type f -printf '%s\n' | awk '{ s += $1 } END { printf "%d", s }')
changed_bytes=$(grep -v '\.pak$' "$T/changed.txt" | while read -r f; do stat -c %s "$T/game2/$f"; done \
    | awk '{ s += $1 } END { printf "%d", s }')
changed_files=$(grep -vc '\.pak$' "$T/changed.txt")

# --- The servers: one nginx each, so that each has a log of its own.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 \
    -addext "subjectAltName=IP:127.0.0.1" -keyout "$T/tls.key" -out "$T/tls.pem" 2>/dev/null
# The usual settings: text compressed on the fly, the manifest too (gzip_static is left out, as
# operators who only turn gzip on have it), so over HTTP/2 these answers carry no length.
usual_types="text/plain text/css text/xml application/xml application/json application/javascript text/javascript"
port=18400
for s in main good lag; do
    tls_port=$(free_port $port); check_port=$(free_port $((tls_port + 1))); port=$((check_port + 1))
    eval "${s}_port=$tls_port"
    nginx_server port="$tls_port" root="$T/srv/$s/zeph2" certificate="$T/tls.pem" certificate_key="$T/tls.key" \
        http2=on gzip=on gzip_types="$usual_types"
    nginx_server port="$check_port" root="$T/srv/$s/zeph2"
    start_nginx "$T/$s" "http://127.0.0.1:$check_port/zeph2/version.xml" \
        access_log=fields keepalive_requests=10000 mime_types=on
done
# An HTTP/1.1 server whose compressed answers end by closing the connection, as HTTP/1.0's did;
# its manifest is the .gz beside it (gzip_static, as the README sets it), which has a length.
close_port=$(free_port $port)
nginx_server port="$close_port" root="$T/srv/main/zeph2" gzip=on gzip_types="$usual_types" gzip_static=on unchunked=on
start_nginx "$T/close" "http://127.0.0.1:$close_port/zeph2/version.xml" access_log=fields mime_types=on

https() { echo "https://127.0.0.1:$1"; }
log() { echo "$T/$1/logs/access.log"; }
clear_logs() { for s in $servers; do : > "$(log "$s")"; done; }
# run_launcher FOLDER URL ARGS...: one start of the launcher in FOLDER; its output line.
run_launcher() {
    folder=$1; shift
    out=$(cd "$folder" && BENCH_TRACE=1 "$launcher" "$@" --key "$T/release.pub" 2> "$T/launcher.log") || true
    sleep 1 # nginx logs a request once its response has ended
    echo "$out"
}
# sums LOG...: "<requests> <bytes sent> <body bytes>" over the logs.
sums() { cat "$@" | awk -F '\t' '{ n++; body += $4; sent += $8 } END { printf "%d %d %d", n, sent, body }'; }
# in_line FOLDER RELEASE: whether FOLDER holds exactly the release's files.
in_line() { "$pm" check "$1" "$T/releases/$2/version.xml" > "$T/check.out" 2>&1; }
# whole_archive LOG...: the first request that sent a whole archive, or nothing.
whole_archive() {
    for log in "$@"; do
        for pak in $(find "$T/game2" -name '*.pak'); do
            rel=${pak#"$T/game2/"}
            size=$(stat -c %s "$pak")
            awk -v p="/zeph2/$rel" -v s="$size" -v l="$(basename "$(dirname "$(dirname "$log")")")" -F '\t' \
                '$3 == p { sum += $4; if ($1 == 200) { print l ": 200 for " p; exit } }
                 END { if (sum >= s) print l ": " sum " bytes of " p }' "$log"
        done
    done | head -n 1
}

echo "== release: $release_files files, $release_bytes bytes (archives of $archives MiB); load: $(cut -d' ' -f1-3 /proc/loadavg)"

# --- 1. Fresh install over HTTP/2 with gzip on.
clear_logs
rm -rf "$T/player" && mkdir "$T/player"
out=$(run_launcher "$T/player" "$(https "$main_port")" --ca "$T/tls.pem")
in_line "$T/player" r2 && fresh_ok=1 || fresh_ok=0
set -- $(sums "$(log main)"); fresh_requests=$1; fresh_sent=$2; fresh_body=$3
h2_requests=$(awk -F '\t' '$6 == "HTTP/2.0"' "$(log main)" | wc -l)
unsized=$(awk -F '\t' '$1 == 200 && $9 == "-"' "$(log main)" | wc -l)
manifest_length=$(awk -F '\t' '$3 == "/zeph2/version.xml" { print $9; exit }' "$(log main)")
# The compressed answers: the manifest and each XML, text or JSON file, and how often each was
# asked for.
h2_unsized_max=$(awk -F '\t' '$3 ~ /\.(xml|txt|json)$/ { n[$3]++ } END { m = 0; for (k in n) if (n[k] > m) m = n[k]; print m }' "$(log main)")
byte_ratio=$(calc %.3f "$fresh_sent / $release_bytes")
request_ratio=$(calc %.3f "$fresh_requests / $release_files")
echo "   launcher: $out"
echo "   $fresh_requests requests ($h2_requests over HTTP/2, $unsized answers without a length, the manifest's length: $manifest_length), $fresh_sent bytes sent ($fresh_body of bodies); folder in line: $fresh_ok"
cp "$(log main)" "$T/fresh.log"
cp "$T/launcher.log" "$T/launcher-fresh.log"
echo "   transfer errors in the launcher's trace: $(grep -c 'Downloader::FileError' "$T/launcher-fresh.log" || true)"

# --- 2. The update from the previous release, alone and with mirrors.
update_run() { # update_run LABEL ARGS...: prints "<bytes> <requests> <in line> <whole archive>"
    label=$1; shift
    clear_logs
    rm -rf "$T/player" && cp -a "$T/game1" "$T/player"
    # A file the player lacks, queued before the archive, makes the archive's block job the
    # second one: it goes to the first mirror.
    [ -z "${missing:-}" ] || rm "$T/player/$missing"
    out=$(run_launcher "$T/player" "$(https "$main_port")" --ca "$T/tls.pem" "$@")
    echo "   $label: launcher: $out" >&2
    in_line "$T/player" r2 && ok=1 || ok=0
    set -- $(sums "$(log main)" "$(log good)" "$(log lag)")
    whole=$(whole_archive "$(log main)" "$(log good)" "$(log lag)")
    for s in main good lag; do
        echo "      $s: $(sums "$(log "$s")" | awk '{ print $1 " requests, " $2 " bytes" }')" >&2
    done
    for s in main good lag; do sed "s/^/$s /" "$(log "$s")"; done > "$T/update-$label.log"
    cp "$T/launcher.log" "$T/launcher-$label.log"
    stale=$(grep -c 'Downloader::MirrorStale' "$T/launcher.log" || true)
    echo "      the lagging mirror was found stale $stale time(s); its block maps asked: $(grep -c 'pellwick-blockmap' "$(log lag)" || true)" >&2
    echo "$2 $1 $ok ${whole:-none}"
}
budget=$((changed_bytes + 4000000))
set -- $(update_run alone); alone_sent=$1; alone_requests=$2; alone_ok=$3; shift 3; alone_whole="$*"
set -- $(update_run mirrors --mirror "$(https "$good_port")" --mirror "$(https "$lag_port")")
mirrors_sent=$1; mirrors_requests=$2; mirrors_ok=$3; shift 3; mirrors_whole="$*"
# The other order gives the lagging mirror other files first, the archive among them.
set -- $(update_run lagging-first --mirror "$(https "$lag_port")" --mirror "$(https "$good_port")")
lagfirst_sent=$1; lagfirst_requests=$2; lagfirst_ok=$3; shift 3; lagfirst_whole="$*"
# Game.exe, at the top of the folder, comes first in the manifest (a copy an antivirus took).
missing=Game.exe
stale_missing=$missing
stale_budget=$((budget + $(stat -c %s "$T/game2/$missing")))
set -- $(update_run stale-road --mirror "$(https "$lag_port")" --mirror "$(https "$good_port")")
stale_sent=$1; stale_requests=$2; stale_ok=$3; shift 3; stale_whole="$*"
stale_maps=$(grep -c 'Downloader::MirrorStale' "$T/launcher-stale-road.log" || true)
missing=

# --- 3. An unsized answer ended by closing the connection (HTTP/1.1 without chunks).
clear_logs
rm -rf "$T/player" && mkdir "$T/player"
close_out=$(run_launcher "$T/player" "http://127.0.0.1:$close_port")
in_line "$T/player" r2 && close_ok=1 || close_ok=0
close_requests=$(wc -l < "$(log close)")
close_max=$(awk -F '\t' '{ n[$3]++ } END { m = 0; for (k in n) if (n[k] > m) { m = n[k]; w = k } print m " " w }' "$(log close)")
echo "   close-delimited: launcher: $close_out; $close_requests requests, in line: $close_ok; most asked: $close_max"
cp "$(log close)" "$T/closed.log"

echo
echo "| Goal | Measured | Verdict |"
echo "|---|---|---|"
echo "| fresh install over HTTP/2, gzip on: bytes <= 1.03x release | $fresh_sent / $release_bytes = ${byte_ratio}x | $(verdict "$byte_ratio <= 1.03 && $fresh_ok == 1") |"
echo "| fresh install: requests <= 1.05x files | $fresh_requests / $release_files = ${request_ratio}x | $(verdict "$request_ratio <= 1.05 && $fresh_ok == 1") |"
echo "| update, server alone: bytes <= $changed_files changed files + 4 MB ($budget) | $alone_sent in $alone_requests requests; whole archive: $alone_whole | $(verdict "$alone_sent <= $budget && $alone_ok == 1") |"
echo "| update, healthy + lagging mirror: bytes <= $budget | $mirrors_sent in $mirrors_requests requests; whole archive: $mirrors_whole | $(verdict "$mirrors_sent <= $budget && $mirrors_ok == 1") |"
echo "| update, lagging + healthy mirror: bytes <= $budget | $lagfirst_sent in $lagfirst_requests requests; whole archive: $lagfirst_whole | $(verdict "$lagfirst_sent <= $budget && $lagfirst_ok == 1") |"
echo "| lagging first and $stale_missing missing: the archive's block job meets the lagging mirror's map; bytes <= $stale_budget | $stale_sent in $stale_requests requests; stale maps found: $stale_maps; whole archive: $stale_whole | $(verdict "$stale_sent <= $stale_budget && $stale_ok == 1") |"
echo "| no server sends a whole archive | alone: $alone_whole; mirrors: $mirrors_whole; lagging first: $lagfirst_whole; stale road: $stale_whole | $(verdict "\"$alone_whole$mirrors_whole$lagfirst_whole$stale_whole\" == \"nonenonenonenone\"") |"
echo "| unsized answer (gzip over HTTP/2) asked <= 10 times | at most $h2_unsized_max | $(verdict "$h2_unsized_max <= 10") |"
echo "| unsized answer (closed connection) asked <= 10 times | at most ${close_max%% *} (${close_max#* }) | $(verdict "${close_max%% *} <= 10") |"
