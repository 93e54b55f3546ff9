#!/bin/sh
# One 200 MB file and 300 files of 100 KiB over https with HTTP/2 from nginx on loopback: the
# launcher's transfers (bench-update: from the manifest's arrival to the last file) against
# `curl -Z --http2` fetching the same URLs, in the same run; goal <= 1.3x (best of the runs
# against curl's best; the spread of all runs is printed beside it, and PASS or FAIL). The
# launcher checks each file's MD5 and SHA-256 as it arrives, which curl does not.
# BENCH_BUILD: build folder with bench-update and pellwick-manifest (default <repo>/build-bench);
# BENCH_RUNS: runs per timing (3); BENCH_TMP (/tmp); BENCH_LOG: where the launcher's last trace
# is kept (with BENCH_TRACE=1 it has times). Uses a port from 18330 on.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${BENCH_BUILD:-$root/build-bench}" 2>/dev/null && pwd || echo "${BENCH_BUILD:-$root/build-bench}")
runs=${BENCH_RUNS:-3}
tmpbase=${BENCH_TMP:-/tmp}
. "$root/bench/common.sh"
export no_proxy=127.0.0.1 NO_PROXY=127.0.0.1 QTWEBENGINE_DISABLE_SANDBOX=1

if [ ! -x "$build/bench/bench-update" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPELLWICK_BUILD_TESTS=OFF >/dev/null
    cmake --build "$build" -j"$(nproc)" --target bench-update pellwick-manifest
fi
update=$build/bench/bench-update
T=$(mktemp -d "$tmpbase/pellwick-h2mixed.XXXXXX")
cleanup() { stop_nginx "$T/nginx"; rm -rf "$T" "${dl:-}"; }
trap cleanup EXIT
trap 'exit 130' INT TERM

www=$T/www
mkdir -p "$www/Data"
head -c 200000000 /dev/urandom > "$www/big200m.bin"
head -c $((300 * 102400)) /dev/urandom | split -b 102400 -a 3 -d --additional-suffix=.dat - "$www/Data/file"
"$build/tools/pellwick-manifest" publish --blockmap-min off "$www" >/dev/null 2>&1
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 \
    -addext "subjectAltName=IP:127.0.0.1" -keyout "$T/h2.key" -out "$T/h2.pem" 2>/dev/null
port=$(free_port 18330)
plain_port=$(free_port 18340) # only to see that nginx serves
nginx_server port="$port" root="$www" certificate="$T/h2.pem" certificate_key="$T/h2.key" http2=on gzip_static=on
nginx_server port="$plain_port" root="$www"
start_nginx "$T/nginx" "http://127.0.0.1:$plain_port/zeph2/version.xml"
(cd "$www" && ls big200m.bin Data/*) | sed "s|.*|url = \"https://127.0.0.1:$port/zeph2/&\"\noutput = \"&\"|" > "$T/files.curl"
cat "$www/big200m.bin" "$www"/Data/* > /dev/null
dl=$(download_dir "$T/dl")
fresh() { rm -rf "$dl"; mkdir "$dl"; sync; }
count() { find "$dl" -type f \( -name big200m.bin -o -name '*.dat' \) | wc -l; }

echo "== 200 MB + 300 x 100 KiB, HTTP/2 on loopback; load: $(cut -d' ' -f1-3 /proc/loadavg)"
curl_times=""
transfer_times=""
for i in $(seq "$runs"); do
    fresh
    t=$(now); (cd "$dl" && curl -sSf -Z --no-progress-meter --http2 --cacert "$T/h2.pem" --create-dirs -K "$T/files.curl"); took=$(since "$t")
    [ "$(count)" -eq 301 ] || fail "curl did not fetch 301 files"
    curl_times="$curl_times $took"
    fresh
    out=$(cd "$dl" && xvfb-run -a -s "-screen 0 1280x800x24" ${BENCH_WRAP:-} "$update" "$port" "$T/h2.pem" 2> "$T/update.log") \
        || { tail "$T/update.log" >&2; fail "bench-update failed"; }
    [ -z "${BENCH_LOG:-}" ] || cp "$T/update.log" "$BENCH_LOG"
    [ "$(count)" -eq 301 ] || fail "the launcher did not fetch 301 files"
    cmp -s "$dl/big200m.bin" "$www/big200m.bin" || fail "the launcher fetched a different file"
    transfer_times="$transfer_times $(value transfers "$out")"
    echo "   curl $took s; launcher: $out"
done
curl_best=$(minimum $curl_times)
launcher_best=$(minimum $transfer_times)
ratio=$(calc %.2f "$launcher_best / $curl_best")
echo "transfers=$launcher_best ($(spread $transfer_times)) curl=$curl_best ($(spread $curl_times)) ratio=$ratio goal<=1.3 $(verdict "$ratio <= 1.3") load_after=$(cut -d' ' -f1 /proc/loadavg)"
