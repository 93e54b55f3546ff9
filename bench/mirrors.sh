#!/bin/sh
# Mirrors benchmark: one update (FILES files of SIZE bytes, every nginx response limited to RATE
# bytes per second, as a remote server would be) from the main server and two mirrors, timed
# from the first file's request to the last file's end:
#   healthy: all three serve the release;
#   faulty:  one mirror is stopped (SIGTERM) when a third of the files have ended, the other
#            serves a wrong copy of one file (same length, one byte off).
# Goal: faulty <= 1.3x healthy, every file whole both times. Prints both (best of BENCH_RUNS)
# and the ratio. BENCH_BUILD: build folder with bench-mirrors and pellwick-manifest (default
# <repo>/build-bench, built here in Release when missing); BENCH_TMP (/tmp).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD:-$root/build-bench}
runs=${BENCH_RUNS:-3}
tmpbase=${BENCH_TMP:-/tmp}
files=${FILES:-300}
size=${SIZE:-262144}
rate=${RATE:-4m}
. "$root/bench/common.sh"
export no_proxy=127.0.0.1 NO_PROXY=127.0.0.1

if [ ! -x "$build/bench/bench-mirrors" ] || [ ! -x "$build/tools/pellwick-manifest" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPELLWICK_BUILD_TESTS=OFF >/dev/null
    cmake --build "$build" -j"$(nproc)" --target bench-mirrors pellwick-manifest
fi
mirrors=$build/bench/bench-mirrors
manifest=$build/tools/pellwick-manifest

T=$(mktemp -d "$tmpbase/pellwick-bench-mirrors.XXXXXX")
cleanup() { for s in main good liar; do stop_nginx "$T/$s"; done; rm -rf "$T"; }
trap cleanup EXIT INT TERM

mkdir -p "$T/www/Data"
i=0
while [ $i -lt "$files" ]; do
    head -c "$size" /dev/urandom > "$T/www/Data/f$i.pak"
    i=$((i + 1))
done
"$manifest" publish "$T/www" 2>/dev/null
# The liar's copy: rsync-like (same times, so the same ETag), one file one byte off.
cp -a "$T/www" "$T/lying"
printf 'X' | dd of="$T/lying/Data/f1.pak" bs=1 seek=1000 conv=notrunc 2>/dev/null
touch -r "$T/www/Data/f1.pak" "$T/lying/Data/f1.pak"

main_port=$(free_port 18190)
nginx_server port="$main_port" root="$T/www" rate="$rate"
start_nginx "$T/main" "http://127.0.0.1:$main_port/zeph2/version.xml"
good_port=$(free_port $((main_port + 1)))
nginx_server port="$good_port" root="$T/www" rate="$rate"
start_nginx "$T/good" "http://127.0.0.1:$good_port/zeph2/version.xml"
liar_port=$(free_port $((good_port + 1)))
nginx_server port="$liar_port" root="$T/www" rate="$rate"
start_nginx "$T/liar" "http://127.0.0.1:$liar_port/zeph2/version.xml"
liar_conf() {
    sed -i "s|alias \"$T/[a-z]*/\";|alias \"$T/$1/\";|" "$T/liar/nginx.conf"
    nginx_run "$T/liar" -s reload
    sleep 0.5
}

run() { # run <label> <args...>: best of $runs, in seconds
    best=
    r=0
    while [ $r -lt "$runs" ]; do
        rm -rf "$T/game" && mkdir "$T/game"
        # The mirror stopped in the previous run serves again.
        if ! curl -sf -o /dev/null "http://127.0.0.1:$good_port/zeph2/version.xml"; then
            nginx_run "$T/good"
            for _ in $(seq 50); do
                curl -sf -o /dev/null "http://127.0.0.1:$good_port/zeph2/version.xml" && break
                sleep 0.1
            done
        fi
        out=$(cd "$T/game" && shift_args "$@") || fail "$1: not every file arrived whole: $out"
        s=$(value seconds "$out")
        best=$(minimum $s ${best:-$s})
        r=$((r + 1))
    done
    echo "$best"
}
shift_args() {
    label=$1; shift
    if [ "$label" = faulty ]; then
        "$mirrors" "$main_port" "http://127.0.0.1:$liar_port" "http://127.0.0.1:$good_port" \
            --stop-at $((files / 3)) "$T/good/nginx.pid" 2>/dev/null
    else
        "$mirrors" "$main_port" "http://127.0.0.1:$liar_port" "http://127.0.0.1:$good_port" 2>/dev/null
    fi
}

healthy=$(run healthy)
liar_conf lying
faulty=$(run faulty)
ratio=$(calc "%.2f" "$faulty / $healthy")
echo "| Update, $files x $size B at $rate/s per response | Time |"
echo "|---|---|"
echo "| three healthy servers | ${healthy} s |"
echo "| one mirror stopped at a third, one with a wrong copy | ${faulty} s |"
echo "| ratio (goal <= 1.3) | ${ratio}x $(verdict "$ratio <= 1.3") |"
