#!/bin/sh
# Block-level updates against zsync, on files this script makes, served by a private nginx on
# 127.0.0.1 and reached through a link with a 50 ms round trip (bench/latencyproxy.py, 25 ms
# each way; both tools on the same link in the same run), and with BENCH_BLOCKS_LOOPBACK=1 also
# straight on loopback. For each case (an old copy and a new file):
#   regions    1 % of the file changed in 50 regions;
#   scattered  1 KiB edits spread over the file, 1 % of it in all (20,971 edits at 2 GiB);
#   insertion  1 KiB inserted at offset 1000;
# it reports the map's size, the bytes actually served (from nginx's log, maps included), the
# scan of the old copy against md5sum on the same copy, the time from start to verified file of
# the launcher's block update job itself (bench-blocks job), its requests and its memory
# growth, beside zsyncmake/zsync (Debian's zsync package) with the same block size on the same
# files. Times are the best of the runs, with the spread (worst - best) beside it. For the
# scattered edits on loopback it also runs the job without merging nearby ranges and with a
# wider merge, to show what the merge gap buys. The goals, checked on the link (set for 2 GiB):
# scattered edits in at most 0.5x zsync's time and 1.05x its bytes; 50 regions in at most 1.0x
# zsync's time and 1.1x its bytes.
# Then zero padding, as game archives hold it: a file of zero blocks with one block changed,
# whose every block is alike (the goal: the update within 3x md5sum's time of the file).
# BENCH_BLOCKS_SIZE: file size in MiB (default 2048, which the goals are set for);
# BENCH_BLOCKS_CASES: the cases to run (default "regions scattered insertion");
# BENCH_BLOCKS_ZERO_SIZE: size of the zero-block file in MiB (default 256, 0 to skip);
# BENCH_BLOCKS_BLOCK: block size in bytes (default 4096); BENCH_BLOCKS_EDITS: number of
# scattered edits (default: 1 % of the file); BENCH_BLOCKS_DELAY_MS: the link's delay each way
# (default 25); BENCH_RUNS: timed runs per figure, best kept (3);
# BENCH_BUILD: build folder (default <repo>/build-bench); BENCH_TMP: where the files go (default:
# /dev/shm when it has room, else /tmp); BENCH_PORT: the nginx port (default: first free from 18200);
# BENCH_NO_BUILD=1: use the bench-blocks already in BENCH_BUILD.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD:-$root/build-bench}
size_mib=${BENCH_BLOCKS_SIZE:-2048}
cases=${BENCH_BLOCKS_CASES:-regions scattered insertion}
delay_ms=${BENCH_BLOCKS_DELAY_MS:-25}
links=link
[ -n "${BENCH_BLOCKS_LOOPBACK:-}" ] && links="loop link"
block=${BENCH_BLOCKS_BLOCK:-4096}
runs=${BENCH_RUNS:-3}
tmpbase=${BENCH_TMP:-/tmp}
. "$root/bench/common.sh"

size=$((size_mib * 1024 * 1024))
edits=${BENCH_BLOCKS_EDITS:-$((size / 100 / 1024))}
need_kb=$((size / 1024 * 5 + 100000))

install_packages zsync nginx curl python3
export no_proxy=127.0.0.1 NO_PROXY=127.0.0.1

if [ ! -x "$build/bench/bench-blocks" ] || [ -z "${BENCH_NO_BUILD:-}" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPELLWICK_BUILD_TESTS=OFF >/dev/null
    cmake --build "$build" -j"$(nproc)" --target bench-blocks >/dev/null
fi
blocks=$build/bench/bench-blocks

# Memory when it has room and no folder was named.
T=
[ -z "${BENCH_TMP:-}" ] && T=$(download_dir "")
if [ -z "$T" ] || [ "$(df -Pk "$T" | awk 'NR == 2 { print $4 }')" -lt "$need_kb" ]; then
    [ -n "$T" ] && rmdir "$T"
    T=$(mktemp -d "$tmpbase/pellwick-bench-blocks.XXXXXX")
    [ "$(df -Pk "$T" | awk 'NR == 2 { print $4 }')" -gt "$need_kb" ] || fail "not enough room in $tmpbase"
fi
proxy_pid=
cleanup() {
    if [ -n "$proxy_pid" ]; then kill "$proxy_pid" 2>/dev/null || true; wait "$proxy_pid" 2>/dev/null || true; fi
    stop_nginx "$T/nginx"
    rm -rf "$T"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
www=$T/www
mkdir -p "$www" "$T/nginx" "$T/out"
echo ok > "$www/ping"

port=${BENCH_PORT:-$(free_port 18200)}
log=$T/nginx/logs/access.log
nginx_server port="$port" root="$www"
start_nginx "$T/nginx" "http://127.0.0.1:$port/zeph2/ping" access_log=fields keepalive_requests=1000000

# The link: every connection of either tool held $delay_ms ms each way.
link_port=$(free_port $((port + 10)))
python3 "$root/bench/latencyproxy.py" "$link_port" "$port" --delay-ms "$delay_ms" &
proxy_pid=$!
for _ in $(seq 50); do
    curl -sf -o /dev/null --max-time 2 "http://127.0.0.1:$link_port/zeph2/ping" && break
    sleep 0.1
done
curl -sf -o /dev/null --max-time 2 "http://127.0.0.1:$link_port/zeph2/ping" || fail "the latency proxy did not start"
port_of() { [ "$1" = link ] && echo "$link_port" || echo "$port"; }

# served PATTERN: bytes nginx sent for requests matching PATTERN since the log was last emptied.
served() { awk -F '\t' -v p="$1" '$3 ~ p { s += $4 } END { print s + 0 }' "$log"; }
requests() { awk -F '\t' -v p="$1" '$3 ~ p { n++ } END { print n + 0 }' "$log"; }
clear_log() { : > "$log"; }

# make_case NAME: writes $www/NAME.bin (new) and $T/NAME.old (old) from $T/base.bin.
make_case() {
    python3 - "$T/base.bin" "$T/$1.old" "$www/$1.bin" "$1" "$edits" <<'PY'
import os, random, shutil, sys
base, old, new, case, edits = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
size = os.path.getsize(base)
rng = random.Random(20261215)
shutil.copyfile(base, old)
def overwrite(spots):
    shutil.copyfile(base, new)
    with open(new, "r+b") as f:
        for at, n in spots:
            f.seek(at)
            f.write(os.urandom(n))
if case == "regions":
    # 50 regions, 1 % of the file in all, one at a random place in each fiftieth.
    n = size // 100 // 50
    slot = size // 50
    overwrite([(i * slot + rng.randrange(slot - n), n) for i in range(50)])
elif case == "scattered":
    slot = size // edits
    overwrite([(i * slot + rng.randrange(slot - 1024), 1024) for i in range(edits)])
elif case == "insertion":
    with open(base, "rb") as src, open(new, "wb") as dst:
        dst.write(src.read(1000))
        dst.write(os.urandom(1024))
        shutil.copyfileobj(src, dst, 16 << 20)
PY
}

best() { minimum "$@"; }
spread() { calc "%.2f" "$(maximum "$@") - $(minimum "$@")"; }

echo "== $size_mib MiB files, $block-byte blocks, $runs runs per time (best kept, spread beside it), in $T"
echo "   link: ${delay_ms} ms each way through bench/latencyproxy.py; loop: straight to nginx"
head -c "$size" /dev/urandom > "$T/base.bin"
printf '%-15s | %-22s | %-22s | %-20s | %-34s | %-18s | %s\n' case "map size" "served" \
    "scan vs md5sum (s)" "start to verified file (s)" "requests" "memory growth"
printf '%-15s | %-22s | %-22s | %-20s | %-34s | %-18s | %s\n' "" "ours / zsync" "ours / zsync" "ours / md5sum" \
    "ours (spread) / zsync (spread)" "ours / zsync" "ours"
results=""
goals=""
for case in $cases; do
    make_case "$case"
    new=$www/$case.bin
    old=$T/$case.old
    new_size=$(stat -c %s "$new")
    sha=$(sha256sum "$new" | cut -d' ' -f1)
    md5=$(md5sum "$new" | cut -d' ' -f1)
    out=$("$blocks" map --block "$block" "$new" "$new.pwmap")
    map_bytes=$(value map_bytes "$out")
    map_sha=$(sha256sum "$new.pwmap" | cut -d' ' -f1)
    # job PORT [--gap N]: the launcher's block update job on this case; prints its figures.
    job() {
        p=$1; shift
        "$blocks" job "$@" "http://127.0.0.1:$p/zeph2/$case.bin" "$case.bin.pwmap" "$map_sha" "$new_size" "$md5" \
            "$sha" "$old" "$T/out/ours"
    }
    # A relative address: the same map serves either port.
    zsyncmake -b "$block" -u "$case.bin" -o "$new.zsync" "$new" >/dev/null 2>&1
    zsync_map=$(stat -c %s "$new.zsync")
    cat "$old" "$new" > /dev/null

    md5_times=""; scan_times=""
    for i in $(seq "$runs"); do
        t=$(now); md5sum "$old" > /dev/null; md5_times="$md5_times $(since "$t")"
        scan_times="$scan_times $(value seconds "$("$blocks" scan "$new.pwmap" "$old")")"
    done
    for how in $links; do
        p=$(port_of "$how")
        our_times=""; zsync_times=""
        for i in $(seq "$runs"); do
            rm -f "$T/out/ours"
            clear_log
            t=$(now)
            line=$(job "$p")
            our_times="$our_times $(since "$t")"
            [ "$(value ok "$line")" = 1 ] || fail "$case ($how): our update did not give a verified file: $line"
            cmp -s "$T/out/ours" "$new" || fail "$case ($how): our update differs from the new file"
            our_served=$(served "^/zeph2/$case\\.bin")
            our_requests=$(requests "^/zeph2/$case\\.bin")
            travelled=$(value travelled_bytes "$line")
            [ "$travelled" = "$our_served" ] || fail "$case ($how): the job counted $travelled bytes, nginx sent $our_served"
            growth=$(value growth_kb "$line")
            peak=$(value peak_rss_kb "$line")
            phases="scan_done=$(value scan_done_seconds "$line") planned=$(value planned_seconds "$line") fetched=$(value fetched_seconds "$line")"

            rm -f "$T/out/zsync" "$T/out/zsync.zs-old"
            clear_log
            t=$(now)
            (cd "$T/out" && zsync -q -i "$old" -o "$T/out/zsync" "http://127.0.0.1:$p/zeph2/$case.bin.zsync" >/dev/null 2>&1)
            zsync_times="$zsync_times $(since "$t")"
            cmp -s "$T/out/zsync" "$new" || fail "$case ($how): zsync's file differs from the new file"
            zsync_served=$(served "^/zeph2/$case\\.bin")
            zsync_requests=$(requests "^/zeph2/$case\\.bin")
        done
        pct() { calc "%.3f" "100 * $1 / $new_size"; }
        printf '%-15s | %7s%% / %7s%%     | %7s%% / %7s%%     | %6s / %6s      | %7s (%5s) / %7s (%5s)     | %7s / %-7s  | %s MB\n' \
            "$case ($how)" "$(pct "$map_bytes")" "$(pct "$zsync_map")" "$(pct "$our_served")" "$(pct "$zsync_served")" \
            "$(best $scan_times)" "$(best $md5_times)" "$(best $our_times)" "$(spread $our_times)" \
            "$(best $zsync_times)" "$(spread $zsync_times)" "$our_requests" "$zsync_requests" "$(calc "%.1f" "$growth / 1024")"
        results="$results
$case ($how): file=$new_size map=$map_bytes zsync_map=$zsync_map served=$our_served requests=$our_requests zsync_served=$zsync_served zsync_requests=$zsync_requests scan=$(best $scan_times) md5sum=$(best $md5_times) ours=$(best $our_times) ours_all=\"$our_times\" zsync=$(best $zsync_times) zsync_all=\"$zsync_times\" peak_kb=$peak growth_kb=$growth last_run: $phases"
        # The goals, on the link.
        time_goal=; bytes_goal=
        [ "$how" = link ] && [ "$case" = scattered ] && time_goal=0.5 && bytes_goal=1.05
        [ "$how" = link ] && [ "$case" = regions ] && time_goal=1.0 && bytes_goal=1.1
        if [ -n "$time_goal" ]; then
            tr=$(calc "%.3f" "$(best $our_times) / $(best $zsync_times)")
            br=$(calc "%.3f" "$our_served / $zsync_served")
            goals="$goals
$case over the link: time $(best $our_times) s / zsync $(best $zsync_times) s = ${tr}x (goal <= ${time_goal}x): $(verdict "$tr <= $time_goal")
$case over the link: bytes $our_served / zsync $zsync_served = ${br}x (goal <= ${bytes_goal}x): $(verdict "$br <= $bytes_goal")"
        fi
        if [ "$case" = scattered ] && [ "$how" = loop ]; then
            for gap in 0 16384 65536; do
                clear_log
                t=$(now)
                line=$(job "$p" --gap "$gap")
                took=$(since "$t")
                [ "$(value ok "$line")" = 1 ] || fail "$case: the job with gap $gap did not give a verified file: $line"
                results="$results
  merge gap $gap: served=$(served "^/zeph2/$case\\.bin") requests=$(requests "^/zeph2/$case\\.bin") seconds=$took"
            done
        fi
    done
    rm -f "$old" "$new" "$new.zsync" "$new.pwmap" "$T/out/"*
done
[ "$size_mib" = 2048 ] || goals="$goals
(the goals are set for 2048 MiB files; these are $size_mib MiB)"
[ -z "$goals" ] || echo "== goals$goals"

case=zeros
zero_mib=${BENCH_BLOCKS_ZERO_SIZE:-256}
if [ "$zero_mib" -gt 0 ]; then
old=$T/zeros.old
new=$www/zeros.bin
head -c $((zero_mib * 1024 * 1024)) /dev/zero > "$old"
cp "$old" "$new"
head -c "$block" /dev/urandom | dd of="$new" bs="$block" seek=$((zero_mib * 1024 * 1024 / block / 2)) conv=notrunc 2>/dev/null
new_size=$(stat -c %s "$new")
sha=$(sha256sum "$new" | cut -d' ' -f1)
md5=$(md5sum "$new" | cut -d' ' -f1)
"$blocks" map --block "$block" "$new" "$new.pwmap" > /dev/null
map_sha=$(sha256sum "$new.pwmap" | cut -d' ' -f1)
md5_times=""; scan_times=""; our_times=""
for i in $(seq "$runs"); do
    t=$(now); md5sum "$new" > /dev/null; md5_times="$md5_times $(since "$t")"
    scan_times="$scan_times $(value seconds "$("$blocks" scan "$new.pwmap" "$old")")"
    rm -f "$T/out/ours"
    t=$(now)
    line=$(job "$port")
    our_times="$our_times $(since "$t")"
    [ "$(value ok "$line")" = 1 ] || fail "zeros: our update did not give a verified file: $line"
    cmp -s "$T/out/ours" "$new" || fail "zeros: our update differs from the new file"
done
ratio=$(calc "%.2f" "$(best $our_times) / $(best $md5_times)")
echo "== $zero_mib MiB of zero blocks, one block changed: md5sum $(best $md5_times) s, scan $(best $scan_times) s, update $(best $our_times) s = ${ratio}x md5sum (goal <= 3x): $(verdict "$ratio <= 3")"
results="$results
zeros: file=$new_size md5sum=$(best $md5_times) scan=$(best $scan_times) ours=$(best $our_times) ratio=$ratio"
rm -f "$old" "$new" "$new.pwmap" "$T/out/"*
fi
echo "== raw figures (bytes served include each tool's map)$results"
