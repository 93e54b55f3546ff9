#!/bin/sh
# Transfer benchmarks for the internet, each beside its reference in the same run:
#   1. 1000 files of 10 KB through a link with a 50 ms round trip (bench/latencyproxy.py, 25 ms
#      each way): the launcher's whole update (its window: manifest, check passes, transfers)
#      against `curl -Z --parallel-max 8` fetching the same URLs over the same link; goal <= 1.5x;
#   1b. the same over https from a server that offers HTTP/2: the launcher's whole update (its
#      window's start, the manifest, the check passes and the transfers) against
#      `curl -Z --parallel-max 100 --http2`, goal <= 1.0x, and its transfers alone (from the
#      manifest's arrival to the last file) against curl's whole run, goal <= 0.8x; and the
#      whole update once more into a folder on the disk instead of memory (no goal: it shows
#      what putting each file on the disk before it replaces its target costs);
#   2. one 1 GiB file on loopback: the launcher's downloader against `curl -o`; goal >= 1.0x;
#   3. one 200 MB file, the link silent for 8 s at 100 MB: bytes that crossed the link against
#      the file's size; goal <= 1.15x.
# Prints a table with PASS/FAIL against each goal (best of the runs, the spread of all runs beside
# it) and writes it into README.md between the bench-transfers markers.
# BENCH_BUILD: build folder with bench-update and bench-download (default <repo>/build-bench,
# built here in Release when missing); BENCH_RUNS: runs per timing (3); BENCH_TMP (/tmp).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${BENCH_BUILD:-$root/build-bench}" 2>/dev/null && pwd || echo "${BENCH_BUILD:-$root/build-bench}")
runs=${BENCH_RUNS:-3}
tmpbase=${BENCH_TMP:-/tmp}
readme=$root/README.md
. "$root/bench/common.sh"
export no_proxy=127.0.0.1 NO_PROXY=127.0.0.1 QTWEBENGINE_DISABLE_SANDBOX=1

if [ ! -x "$build/bench/bench-update" ] || [ ! -x "$build/bench/bench-download" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPELLWICK_BUILD_TESTS=OFF >/dev/null
    cmake --build "$build" -j"$(nproc)" --target bench-update bench-download pellwick-manifest
fi
update=$build/bench/bench-update
download=$build/bench/bench-download
proxy=$root/bench/latencyproxy.py

T=$(mktemp -d "$tmpbase/pellwick-transfers.XXXXXX")
proxy_pid=
stop_proxy() {
    if [ -n "$proxy_pid" ]; then kill "$proxy_pid" 2>/dev/null || true; wait "$proxy_pid" 2>/dev/null || true; fi
    proxy_pid=
}
cleanup() {
    stop_proxy
    stop_nginx "$T/nginx"
    rm -rf "$T" "${dl:-}"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- data and servers -----------------------------------------------------------------------
www=$T/www
mkdir -p "$www/small" "$www/big" "$www/silence"
echo "== creating 1000 x 10 KB, 1 GiB and 200 MB of data in $T"
mkdir -p "$www/small/Data"
head -c $((1000 * 10240)) /dev/urandom | split -b 10240 -a 4 -d --additional-suffix=.dat - "$www/small/Data/file"
"$build/tools/pellwick-manifest" publish --blockmap-min off "$www/small" >/dev/null 2>&1
head -c 1073741824 /dev/urandom > "$www/big/big1g.bin"
head -c 200000000 /dev/urandom > "$www/silence/big200m.bin"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 \
    -addext "subjectAltName=IP:127.0.0.1" -keyout "$T/h2.key" -out "$T/h2.pem" 2>/dev/null
for d in big silence; do "$build/tools/pellwick-manifest" publish --blockmap-min off "$www/$d" >/dev/null 2>&1; done
(cd "$www/small" && ls Data/*) | sed "s|.*|url = \"http://127.0.0.1:PORT/zeph2/&\"\noutput = \"&\"|" > "$T/small.curl"
echo big1g.bin > "$T/big.list"
echo big200m.bin > "$T/silence.list"

# One server per data set, each on a port of its own, all serving "/zeph2/" as the launcher asks.
small_port=$(free_port 18290)
big_port=$(free_port 18300)
silence_port=$(free_port 18310)
h2_port=$(free_port 18320)
nginx_server port="$small_port" root="$www/small" gzip_static=on
nginx_server port="$big_port" root="$www/big" gzip_static=on
nginx_server port="$silence_port" root="$www/silence" gzip_static=on
nginx_server port="$h2_port" root="$www/small" certificate="$T/h2.pem" certificate_key="$T/h2.key" http2=on gzip_static=on
start_nginx "$T/nginx" "http://127.0.0.1:$small_port/zeph2/version.xml" keepalive_requests=10000
cat "$www/big/big1g.bin" "$www/silence/big200m.bin" > /dev/null

proxy_port=$(free_port 18280)
start_proxy() { # target port, extra options
    target=$1; shift
    python3 "$proxy" "$proxy_port" "$target" "$@" --stats "$T/proxy.stats" &
    proxy_pid=$!
    for _ in $(seq 50); do
        rc=0; curl -s -o /dev/null --max-time 1 "http://127.0.0.1:$proxy_port/" || rc=$?
        [ $rc -ne 7 ] && return; sleep 0.1
    done
    fail "the latency proxy did not start"
}
dl=$(download_dir "$T/dl")
fresh() { rm -rf "$dl"; mkdir "$dl"; sync; }
load_before=$(cut -d' ' -f1 /proc/loadavg)

# --- 1. 1000 small files through a 50 ms round trip ---------------------------------------------
echo "== 1000 x 10 KB over a 50 ms round trip: curl -Z --parallel-max 8 vs the launcher's whole update, $runs runs each"
start_proxy "$small_port" --delay-ms 25
sed "s|PORT|$proxy_port|" "$T/small.curl" > "$T/small-proxy.curl"
curl_times=""
update_times=""
for i in $(seq "$runs"); do
    fresh
    t=$(now); (cd "$dl" && curl -sf -Z --parallel-max 8 --create-dirs -K "$T/small-proxy.curl" 2>/dev/null); took=$(since "$t")
    [ "$(find "$dl/Data" -type f -size 10240c | wc -l)" -eq 1000 ] || fail "curl did not fetch 1000 files"
    curl_times="$curl_times $took"
    fresh
    out=$(cd "$dl" && xvfb-run -a -s "-screen 0 1280x800x24" "$update" "$proxy_port" 2> "$T/update.log") \
        || { tail "$T/update.log" >&2; fail "bench-update failed"; }
    [ "$(find "$dl/Data" -type f -size 10240c | wc -l)" -eq 1000 ] || fail "the launcher did not fetch 1000 files"
    update_times="$update_times $(value seconds "$out")"
    echo "   curl $took s; launcher: $out"
done
stop_proxy
curl_small=$(minimum $curl_times)
update_small=$(minimum $update_times)
small_ratio=$(calc %.2f "$update_small / $curl_small")

# --- 1b. the same over HTTP/2 -------------------------------------------------------------------
echo "== 1000 x 10 KB over a 50 ms round trip, https with HTTP/2: curl -Z --parallel-max 100 --http2 vs the launcher, $runs runs each"
start_proxy "$h2_port" --delay-ms 25
sed "s|http://127.0.0.1:PORT|https://127.0.0.1:$proxy_port|" "$T/small.curl" > "$T/small-h2.curl"
curl_h2_times=""
update_h2_times=""
transfer_h2_times=""
for i in $(seq "$runs"); do
    fresh
    t=$(now); (cd "$dl" && curl -sf -Z --parallel-max 100 --http2 --cacert "$T/h2.pem" --create-dirs -K "$T/small-h2.curl" 2>/dev/null); took=$(since "$t")
    [ "$(find "$dl/Data" -type f -size 10240c | wc -l)" -eq 1000 ] || fail "curl did not fetch 1000 files over HTTP/2"
    curl_h2_times="$curl_h2_times $took"
    fresh
    out=$(cd "$dl" && xvfb-run -a -s "-screen 0 1280x800x24" "$update" "$proxy_port" "$T/h2.pem" 2> "$T/update.log") \
        || { tail "$T/update.log" >&2; fail "bench-update failed over HTTP/2"; }
    [ "$(find "$dl/Data" -type f -size 10240c | wc -l)" -eq 1000 ] || fail "the launcher did not fetch 1000 files over HTTP/2"
    update_h2_times="$update_h2_times $(value seconds "$out")"
    transfer_h2_times="$transfer_h2_times $(value transfers "$out")"
    echo "   curl $took s; launcher: $out"
done
# The same into a folder on the disk, where each file must be on the disk before it replaces
# its target: the launcher's durable replace against curl, which writes without waiting for it.
disk_dl=$T/disk-dl
curl_disk_times=""
update_disk_times=""
for i in $(seq "$runs"); do
    rm -rf "$disk_dl"; mkdir "$disk_dl"; sync
    t=$(now); (cd "$disk_dl" && curl -sf -Z --parallel-max 100 --http2 --cacert "$T/h2.pem" --create-dirs -K "$T/small-h2.curl" 2>/dev/null); took=$(since "$t")
    [ "$(find "$disk_dl/Data" -type f -size 10240c | wc -l)" -eq 1000 ] || fail "curl did not fetch 1000 files to the disk"
    curl_disk_times="$curl_disk_times $took"
    rm -rf "$disk_dl"; mkdir "$disk_dl"; sync
    out=$(cd "$disk_dl" && xvfb-run -a -s "-screen 0 1280x800x24" "$update" "$proxy_port" "$T/h2.pem" 2> "$T/update.log") \
        || { tail "$T/update.log" >&2; fail "bench-update failed on the disk"; }
    [ "$(find "$disk_dl/Data" -type f -size 10240c | wc -l)" -eq 1000 ] || fail "the launcher did not fetch 1000 files to the disk"
    update_disk_times="$update_disk_times $(value seconds "$out")"
    echo "   on the disk: curl $took s; launcher: $out"
done
rm -rf "$disk_dl"
stop_proxy
curl_h2=$(minimum $curl_h2_times)
update_h2=$(minimum $update_h2_times)
transfer_h2=$(minimum $transfer_h2_times)
h2_ratio=$(calc %.2f "$update_h2 / $curl_h2")
h2_transfer_ratio=$(calc %.2f "$transfer_h2 / $curl_h2")
curl_disk=$(minimum $curl_disk_times)
update_disk=$(minimum $update_disk_times)
disk_ratio=$(calc %.2f "$update_disk / $curl_disk")

# --- 2. 1 GiB on loopback -----------------------------------------------------------------------
echo "== 1 GiB on loopback: curl -o vs the launcher's downloader, $runs runs each"
curl_big_times=""
big_times=""
for i in $(seq "$runs"); do
    fresh
    t=$(now); (cd "$dl" && curl -sf -o big1g.bin "http://127.0.0.1:$big_port/zeph2/big1g.bin"); took=$(since "$t")
    cmp -s "$dl/big1g.bin" "$www/big/big1g.bin" || fail "curl fetched a different file"
    curl_big_times="$curl_big_times $took"
    fresh
    out=$(cd "$dl" && "$download" "$big_port" "$T/big.list" 2> "$T/download.log") || { tail "$T/download.log" >&2; fail "bench-download failed"; }
    cmp -s "$dl/big1g.bin" "$www/big/big1g.bin" || fail "the launcher fetched a different file"
    big_times="$big_times $(value seconds "$out")"
    echo "   curl $took s; launcher: $out"
done
curl_big=$(calc %.0f "1073741824 / 1e6 / $(minimum $curl_big_times)")
launcher_big=$(calc %.0f "1073741824 / 1e6 / $(minimum $big_times)")
big_ratio=$(calc %.2f "$launcher_big / $curl_big")

# --- 3. 200 MB with 8 s of silence at 100 MB ---------------------------------------------------
echo "== 200 MB, the link silent for 8 s at 100 MB"
fresh
start_proxy "$silence_port" --delay-ms 0 --silence-at 100000000 --silence-for 8
t=$(now)
out=$(cd "$dl" && "$download" "$proxy_port" "$T/silence.list" 2> "$T/download.log") || { tail "$T/download.log" >&2; fail "bench-download failed"; }
silence_took=$(since "$t")
cmp -s "$dl/big200m.bin" "$www/silence/big200m.bin" || fail "the launcher fetched a different file"
sleep 1
stop_proxy
delivered=$(cat "$T/proxy.stats")
silence_ratio=$(calc %.3f "$delivered / 200000000")
echo "   $delivered bytes crossed the link in $silence_took s: $out"

# --- report --------------------------------------------------------------------------------------
cpu=$(sed -n 's/^model name[^:]*: //p' /proc/cpuinfo | head -n 1)
cat > "$T/table.md" <<TABLE
Measured $(date -u '+%Y-%m-%d %H:%M UTC') on $cpu, $(nproc) cores, Qt $(qmake -query QT_VERSION 2>/dev/null || echo 5), best of $runs runs for each
timing; 1-minute load average before the runs: $load_before (a shared machine: other programs ran meanwhile).

| Benchmark | Launcher | Reference, same run | Ratio | Goal | Result |
|---|---|---|---|---|---|
| 1000 files of 10 KB, 50 ms round trip, whole update | $update_small s | \`curl -Z --parallel-max 8\`: $curl_small s | ${small_ratio}× | ≤ 1.5× | $(verdict "$small_ratio <= 1.5") |
| 1000 files of 10 KB, 50 ms round trip, https with HTTP/2, whole update | $update_h2 s ($(spread $update_h2_times)) | \`curl -Z --parallel-max 100 --http2\`: $curl_h2 s ($(spread $curl_h2_times)) | ${h2_ratio}× | ≤ 1.0× | $(verdict "$h2_ratio <= 1.0") |
| the same, transfers alone (manifest's arrival to the last file) | $transfer_h2 s ($(spread $transfer_h2_times)) | \`curl -Z --parallel-max 100 --http2\`: $curl_h2 s | ${h2_transfer_ratio}× | ≤ 0.8× | $(verdict "$h2_transfer_ratio <= 0.8") |
| the same whole update into a folder on the disk ($(df -PT "$T" | awk 'NR == 2 { print $2 }')), every file on the disk before it replaces its target | $update_disk s | \`curl -Z --parallel-max 100 --http2\`, no flush: $curl_disk s | ${disk_ratio}× | | |
| 1 GiB file on loopback | $launcher_big MB/s (runs: $(spread $big_times) s) | \`curl -o\`: $curl_big MB/s (runs: $(spread $curl_big_times) s) | ${big_ratio}× | ≥ 1.0× | $(verdict "$big_ratio >= 1.0") |
| 200 MB file, link silent 8 s at 100 MB | $delivered bytes crossed the link | the file: 200000000 bytes | ${silence_ratio}× | ≤ 1.15× | $(verdict "$silence_ratio <= 1.15") |
TABLE
cat "$T/table.md"
if grep -q '<!-- bench-transfers:start -->' "$readme"; then
    awk -v f="$T/table.md" '
        /<!-- bench-transfers:start -->/ { print; while ((getline line < f) > 0) print line; skip = 1; next }
        /<!-- bench-transfers:end -->/ { skip = 0 }
        !skip { print }' "$readme" > "$T/README.md"
    cat "$T/README.md" > "$readme"
    echo "README.md updated"
fi
