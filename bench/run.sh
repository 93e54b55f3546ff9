#!/bin/sh
# Performance benchmarks of the launcher, each against a standard tool in the same run:
#   1. a check pass over ~2 GB in 2000 files against one md5sum process over the same files:
#      a first start (every file read) and a second start (digests from the cache);
#   2. the peak memory of a check pass over a folder with a file over 2 GiB, and its digest;
#      reading manifests: 100,000 files, 200,000 attributes in one element, 63 MiB of empty
#      elements (time and peak memory);
#   3. the downloader against curl, from a private nginx on 127.0.0.1: one 1 GiB file (goal:
#      >= 1.0x `curl -o`), then 2000 files of 10 KB over HTTP/1.1 one after another (goal:
#      >= 1.0x the rate of one curl process given all URLs);
#   4. the longest stall of the window's GUI thread during a check pass and the downloads;
#   5. bench/transfers.sh: transfers through a link with latency, and a link that goes silent.
# Prints a table with PASS/FAIL against each goal and writes it into README.md between the bench
# markers.
# Needs about 5 GB free in $BENCH_TMP (default /tmp); the data is removed at the end.
# BENCH_BUILD: build folder (default <repo>/build-bench); BENCH_RUNS: runs per timing (5);
# BENCH_PORT: loopback port of the private nginx (default: the first free one from 18190);
# BENCH_QUIET_WAIT: seconds each timed run may wait for the rest of the machine to go quiet (30).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD:-$root/build-bench}
runs=${BENCH_RUNS:-5}
tmpbase=${BENCH_TMP:-/tmp}
quiet_wait=${BENCH_QUIET_WAIT:-30}
readme=$root/README.md
. "$root/bench/common.sh"

# --- tools --------------------------------------------------------------------------------
"$root/scripts/install-deps.sh"
install_packages curl
# Nothing measured here may go through a proxy.
export no_proxy=127.0.0.1 NO_PROXY=127.0.0.1

grep -q '<!-- bench:start -->' "$readme" && grep -q '<!-- bench:end -->' "$readme" || {
    echo "README.md has no <!-- bench:start --> / <!-- bench:end --> markers" >&2
    exit 1
}

port=${BENCH_PORT:-$(free_port 18190)}

# The news panel of the window under test loads its page from the same private server.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPELLWICK_BUILD_TESTS=OFF \
      -DPELLWICK_NEWS_PAGE="127.0.0.1:$port/launcher" >/dev/null
cmake --build "$build" -j"$(nproc)" --target bench-check bench-manifest bench-download bench-guistall bench-update pellwick-manifest
check=$build/bench/bench-check
manifest=$build/bench/bench-manifest
download=$build/bench/bench-download
guistall=$build/bench/bench-guistall
# Without block maps: the launcher measured here fetches whole files.
publish() { "$build/tools/pellwick-manifest" publish --blockmap-min off "$1" >/dev/null; }

# --- helpers ------------------------------------------------------------------------------
load() { cut -d' ' -f1 /proc/loadavg; }
# Cores kept busy by other programs over one second (called while nothing of ours runs).
busy_jiffies() { awk '/^cpu / { print $2 + $3 + $4 + $7 + $8 + $9, $2 + $3 + $4 + $5 + $6 + $7 + $8 + $9 }' /proc/stat; }
others() {
    a=$(busy_jiffies); sleep 1; b=$(busy_jiffies)
    echo "$a $b" | awk -v n="$(nproc)" '{ printf "%.2f", ($3 - $1) / ($4 - $2 + 1e-9) * n }'
}
# Before each timed run: waits up to $quiet_wait s for the other programs to use less than a
# quarter of a core, and keeps the largest use seen at the moment a run started in $disturbance.
disturbance=0
quiet() {
    waited=0
    use=$(others)
    while awk "BEGIN { exit !($use >= 0.25) }" && [ $waited -lt "$quiet_wait" ]; do
        use=$(others)
        waited=$((waited + 1))
    done
    disturbance=$(maximum "$disturbance" "$use")
}

avail=$(df -Pk "$tmpbase" | awk 'NR == 2 { print $4 }')
[ "$avail" -gt 5500000 ] || fail "less than 5.5 GB free in $tmpbase"
T=$(mktemp -d "$tmpbase/pellwick-bench.XXXXXX")
cleanup() {
    stop_nginx "$T/nginx"
    rm -rf "$T" "${dl:-}"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
www=$T/www
mkdir -p "$www" "$T/home"

# --- 1. check pass against md5sum -----------------------------------------------------------
echo "== creating 2000 files of mixed sizes (none over 50 MB) in $T"
# Log-uniform sizes in four classes: many small files, a few up to 50 MB; fixed seed.
awk 'BEGIN {
    srand(20261214)
    n = split("1500 1024 262144 400 262144 4194304 85 4194304 20971520 15 20971520 50000000", c, " ")
    k = 0
    for (i = 1; i <= n; i += 3)
        for (j = 0; j < c[i]; j++) {
            lo = log(c[i + 1]); hi = log(c[i + 2])
            printf "Data%02d/file%04d.pak %d\n", k % 20, k, int(exp(lo + rand() * (hi - lo)))
            k++
        }
}' > "$T/sizes.txt"
while read -r path size; do
    mkdir -p "$www/$(dirname "$path")"
    head -c "$size" /dev/urandom > "$www/$path"
done < "$T/sizes.txt"
mixed_files=$(wc -l < "$T/sizes.txt")
mixed_bytes=$(awk '{ s += $2 } END { print s }' "$T/sizes.txt")
publish "$www"

echo "== check pass vs md5sum, $runs runs each (files in the page cache)"
cat "$www"/Data*/* > /dev/null
check_load=$(load)
md5_times=""
check_times=""
warm_times=""
# The digest cache trusts only files that have not changed for a few seconds.
sleep 4
for i in $(seq "$runs"); do
    quiet; t=$(now); (cd "$www" && md5sum Data*/*) > "$T/md5sum.txt"; md5_times="$md5_times $(since "$t")"
    # A first start: no digest cache, every file read (and the cache written).
    quiet; t=$(now); out=$("$check" --verify "$www"); check_times="$check_times $(since "$t")"
    [ "$(value read "$out")" -eq "$mixed_files" ] || fail "the first start did not read every file"
    # A second start on the same, unchanged folder.
    quiet; t=$(now); warm=$("$check" "$www"); warm_times="$warm_times $(since "$t")"
    echo "   md5sum $(echo $md5_times | awk '{ print $NF }') s, bench-check --verify $(echo $check_times | awk '{ print $NF }') s: $out"
    echo "   second start $(echo $warm_times | awk '{ print $NF }') s: $warm"
    for o in "$out" "$warm"; do
        [ "$(value files "$o")" -eq "$mixed_files" ] && [ "$(value queue "$o")" -eq 0 ] \
            || fail "the check pass did not find all $mixed_files files matching"
    done
    [ "$(value read "$warm")" -eq 0 ] || fail "the second start read files again"
done
rm -f "$www/.pellwick-digests"
# The manifest was written by the operators' tool; its digests must be md5sum's.
awk '{ print $1 }' "$T/md5sum.txt" | sort > "$T/digests.md5sum"
grep -o 'md5="[0-9a-f]*"' "$www/version.xml" | cut -d'"' -f2 | sort > "$T/digests.manifest"
cmp -s "$T/digests.md5sum" "$T/digests.manifest" || fail "manifest digests differ from md5sum's"
check_others=$disturbance
md5_best=$(minimum $md5_times)
check_best=$(minimum $check_times)
check_ratio=$(calc %.2f "$md5_best / $check_best")
warm_best=$(minimum $warm_times)
warm_ratio=$(calc %.3f "$warm_best / $md5_best")

# --- 2. peak memory with a file over 2 GiB --------------------------------------------------
echo "== peak memory of a check pass over a 2.1 GiB file"
big_size=2254857830
mkdir "$T/big"
head -c $big_size /dev/urandom > "$T/big/big.bin"
# A second name for the same file, listed with a wrong digest: only a digest that is exactly
# md5sum's queues this one and not the other; a file that could not be read would queue neither.
ln "$T/big/big.bin" "$T/big/big-wrong.bin"
big_md5=$(md5sum < "$T/big/big.bin" | cut -c1-32)
case $big_md5 in 0*) wrong=1${big_md5#?} ;; *) wrong=0${big_md5#?} ;; esac
cat > "$T/big/version.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<FolderProperties FolderName=".">
  <FileProperties FileName="big.bin" md5="$big_md5" Size="$big_size"/>
  <FileProperties FileName="big-wrong.bin" md5="$wrong" Size="$big_size"/>
</FolderProperties>
XML
if [ -x /usr/bin/time ]; then
    out=$(/usr/bin/time -v -o "$T/time.txt" "$check" "$T/big")
    time_kb=$(sed -n 's/.*Maximum resident set size (kbytes): *//p' "$T/time.txt")
else
    out=$("$check" "$T/big")
    time_kb=0
fi
echo "   $out"
mem_kb=$(maximum "$(value peak_rss_kb "$out")" "$time_kb")
mem_mb=$(calc %.1f "$mem_kb * 1024 / 1e6")
if [ "$(value files "$out")" -eq 2 ] && [ "$(value queue "$out")" -eq 1 ] \
   && printf '%s\n' "$out" | grep -qx 'queued big-wrong.bin'; then
    digest_ok=yes
else
    digest_ok=no
fi
rm -rf "$T/big"

echo "== reading manifests: 100,000 files; 200,000 attributes in one element; 63 MiB of empty elements"
awk 'BEGIN {
    print "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"; print "<FolderProperties FolderName=\".\">"
    for (d = 0; d < 100; d++) {
        printf "  <FolderProperties FolderName=\"Data%02d\">\n", d
        for (i = 0; i < 1000; i++)
            printf "    <FileProperties FileName=\"file%06d.pak\" md5=\"%032x\" Size=\"%d\"/>\n", d * 1000 + i, d * 1000 + i, 1000 + i
        print "  </FolderProperties>"
    }
    print "</FolderProperties>" }' > "$T/m100k.xml"
awk 'BEGIN { printf "<R><FileProperties"; for (i = 0; i < 200000; i++) printf " a%d=\"\"", i; print "/></R>" }' > "$T/attrs.xml"
awk 'BEGIN { printf "<R>"; n = int((63 * 1048576 - 8) / 4); for (i = 0; i < n; i++) printf "<a/>"; print "</R>" }' > "$T/empty.xml"
quiet; m100k=$("$manifest" "$T/m100k.xml"); echo "   100,000 files: $m100k"
quiet; attrs=$("$manifest" "$T/attrs.xml"); echo "   200,000 attributes: $attrs"
quiet; empty=$("$manifest" "$T/empty.xml"); echo "   63 MiB of empty elements: $empty"
[ "$(value files "$m100k")" -eq 100000 ] || fail "the manifest of 100,000 files was not read whole"
[ "$(value usable "$attrs")" -eq 0 ] || fail "the element of 200,000 attributes was not refused"
m100k_mb=$(calc %.1f "($(value peak_rss_kb "$m100k") - $(value baseline_kb "$m100k")) * 1024 / 1e6")
m100k_per_file=$(calc %.0f "($(value peak_rss_kb "$m100k") - $(value baseline_kb "$m100k")) * 1024 / 100000")
m100k_size=$(calc %.1f "$(stat -c %s "$T/m100k.xml") / 1e6")
attrs_s=$(value seconds "$attrs")
empty_mb=$(calc %.1f "($(value peak_rss_kb "$empty") - $(value baseline_kb "$empty")) * 1024 / 1e6")
empty_s=$(value seconds "$empty")
rm -f "$T/m100k.xml" "$T/attrs.xml" "$T/empty.xml"

# --- 3. downloads against curl ------------------------------------------------------------
echo "== files to serve: a 1 GiB file and 2000 files of 10 KB"
# The window's game folder: the 2000 mixed files as hard links, the new files still missing.
mkdir "$T/game"
cp -al "$www"/Data* "$T/game/"
head -c 1073741824 /dev/urandom > "$www/big1g.bin"
mkdir "$www/small"
head -c $((2000 * 10240)) /dev/urandom | split -b 10240 -a 4 -d --additional-suffix=.dat - "$www/small/file"
publish "$www"
cp "$www/version.xml" "$T/full.xml"
echo big1g.bin > "$T/big.list"
(cd "$www" && ls small/*) > "$T/small.list"
sed "s|.*|url = \"http://127.0.0.1:$port/zeph2/&\"\noutput = \"&\"|" "$T/small.list" > "$T/small.curl"
cat "$www/big1g.bin" "$www"/small/* > /dev/null

nginx_server port="$port" root="$www" news_page="$root/demo-assets/launcher.html"
start_nginx "$T/nginx" "http://127.0.0.1:$port/zeph2/version.xml"

dl=$(download_dir "$T/dl")
fresh() { rm -rf "$dl"; mkdir "$dl"; sync; }
echo "== 1 GiB file: curl -o vs bench-download, $runs runs each"
big_load=$(load)
curl_big_times=""
big_speeds=""
disturbance=0
for i in $(seq "$runs"); do
    fresh; quiet
    t=$(now); (cd "$dl" && curl -sf -o big1g.bin "http://127.0.0.1:$port/zeph2/big1g.bin"); took=$(since "$t")
    cmp -s "$dl/big1g.bin" "$www/big1g.bin" || fail "curl fetched a different file"
    curl_big_times="$curl_big_times $took"
    fresh; quiet
    out=$(cd "$dl" && "$download" "$port" "$T/big.list" 2> "$T/download.log") || { tail "$T/download.log" >&2; fail "bench-download failed"; }
    cmp -s "$dl/big1g.bin" "$www/big1g.bin" || fail "bench-download fetched a different file"
    big_speeds="$big_speeds $(value mb_per_s "$out")"
    echo "   curl $took s; bench-download: $out"
done
big_others=$disturbance
curl_big_speed=$(calc %.0f "1073741824 / 1e6 / $(minimum $curl_big_times)")
big_speed=$(calc %.0f "$(maximum $big_speeds)")
big_ratio=$(calc %.2f "$big_speed / $curl_big_speed")

echo "== 2000 files of 10 KB: curl (one process, all URLs) vs bench-download (and --bare), $runs runs each"
small_load=$(load)
curl_small_times=""
small_rates=""
bare_rates=""
disturbance=0
for i in $(seq "$runs"); do
    fresh; quiet
    t=$(now); (cd "$dl" && curl -sf --create-dirs -K "$T/small.curl"); took=$(since "$t")
    [ "$(find "$dl/small" -type f -size 10240c | wc -l)" -eq 2000 ] || fail "curl did not fetch 2000 files"
    curl_small_times="$curl_small_times $took"
    fresh; quiet
    out=$(cd "$dl" && "$download" "$port" "$T/small.list" 2> "$T/download.log") || { tail "$T/download.log" >&2; fail "bench-download failed"; }
    [ "$(find "$dl/small" -type f -size 10240c | wc -l)" -eq 2000 ] || fail "bench-download did not fetch 2000 files"
    small_rates="$small_rates $(value files_per_s "$out")"
    quiet
    bare=$("$download" --bare "$port" "$T/small.list" 2> "$T/download.log") || { tail "$T/download.log" >&2; fail "bench-download --bare failed"; }
    bare_rates="$bare_rates $(value files_per_s "$bare")"
    echo "   curl $took s; bench-download: $out; --bare: $bare"
done
# What a script fetching a list one file at a time does: one curl per URL (500 of them, so
# the run stays short; the rate is what counts).
fresh; quiet
head -n 500 "$T/small.list" > "$T/small500.list"
t=$(now)
(cd "$dl" && while read -r f; do curl -sf --create-dirs -o "$f" "http://127.0.0.1:$port/zeph2/$f" || exit 1; done < "$T/small500.list") \
    || fail "curl per file failed"
curl_each_rate=$(calc %.0f "500 / $(since "$t")")
echo "   curl, one process per file: $curl_each_rate files/s"
rm -rf "$dl"
small_others=$disturbance
curl_small_rate=$(calc %.0f "2000 / $(minimum $curl_small_times)")
small_rate=$(calc %.0f "$(maximum $small_rates)")
bare_rate=$(calc %.0f "$(maximum $bare_rates)")
small_ratio=$(calc %.2f "$small_rate / $curl_small_rate")
each_ratio=$(calc %.1f "$small_rate / $curl_each_rate")

# --- 4. GUI thread during an update -------------------------------------------------------
echo "== GUI-thread stall: the window checks 2000 files and fetches 2001 (2 runs)"
gui_load=$(load)
stall=0
stall_waiting=0
gui_detail=""
disturbance=0
for i in 1 2; do
    rm -rf "$T/game/big1g.bin" "$T/game/small"
    quiet
    rc=0
    out=$(cd "$T/game" && HOME=$T/home QTWEBENGINE_DISABLE_SANDBOX=1 \
          xvfb-run -a -s "-screen 0 1920x1080x24" "$guistall" "$port" "$www/version.xml" "$T/full.xml" \
          2> "$T/guistall.log") || rc=$?
    cp "$T/full.xml" "$www/version.xml"
    [ $rc -eq 0 ] || { tail -n 20 "$T/guistall.log" >&2; fail "bench-guistall failed"; }
    "$build/tools/pellwick-manifest" check "$T/game" "$www/version.xml" >/dev/null \
        || fail "the window left the game folder incomplete"
    echo "$out" | sed 's/^/   /'
    gui_detail="$gui_detail$(value check_max_gap_ms "$out")/$(value download_max_gap_ms "$out") "
    if awk "BEGIN { exit !($(value max_gap_ms "$out") > $stall) }"; then
        stall=$(value max_gap_ms "$out")
        stall_waiting=$(value max_gap_waiting_ms "$out")
    fi
done

# --- results ------------------------------------------------------------------------------
gb() { calc %.2f "$1 / 1e9"; }
cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')
mem=$(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)
os=$(. /etc/os-release && echo "$PRETTY_NAME")
qt=$(dpkg-query -W -f='${Version}' libqt5core5a 2>/dev/null | cut -d+ -f1 || echo "?")
check_result=$(verdict "$check_ratio >= 1.9")
warm_result=$(verdict "$warm_ratio <= 0.1")
m100k_result=$(verdict "$m100k_per_file <= 500")
attrs_result=$(verdict "$attrs_s < 0.5")
empty_result=$(verdict "$empty_mb <= 16")
mem_result=$(verdict "$mem_mb <= 64")
[ $digest_ok = yes ] && digest_text="= md5sum's" || { digest_text=WRONG; mem_result=FAIL; }
big_result=$(verdict "$big_ratio >= 1")
small_result=$(verdict "$small_ratio >= 1.0")
gui_others=$disturbance
stall_result=$(verdict "$stall <= 50")
results=$T/results.md
cat > "$results" <<EOF
Measured $(date -u '+%Y-%m-%d %H:%M UTC') on ${cpu:-unknown CPU}, $(nproc) cores, $mem, $os, kernel
$(uname -r), Qt $qt, Release build; best of $runs runs for each timing, the launcher and the
reference tool taking turns. The machine is shared: before each run the script waited up to
$quiet_wait s for other programs to use less than a quarter of a core; as a run started they used
at most $check_others cores (check), $big_others / $small_others (downloads) and $gui_others (window); 1-minute
load average before each part: $check_load (check), $big_load / $small_load (downloads), $gui_load (window).

| Benchmark | Launcher | Reference, same run | Ratio | Goal | Result |
|---|---|---|---|---|---|
| First start: check pass, $mixed_files files, $(gb "$mixed_bytes") GB in the page cache, every file read | $check_best s | \`md5sum\`: $md5_best s | $check_ratio× its speed | ≥ 1.9× | $check_result |
| Second start, same folder unchanged (digest cache) | $warm_best s | \`md5sum\`: $md5_best s | $warm_ratio× its time | ≤ 0.1× | $warm_result |
| Reading a manifest of 100,000 files ($m100k_size MB) | $m100k_mb MB above the process's baseline, $m100k_per_file bytes a file | | | ≤ 500 bytes a file | $m100k_result |
| Manifest with one element of 200,000 attributes (2 MB) | refused in $attrs_s s | | | refused, < 0.5 s | $attrs_result |
| Manifest of 63 MiB of empty elements | $empty_mb MB above the baseline, read in $empty_s s | | | memory independent of the element count (≤ 16 MB) | $empty_result |
| Peak memory of a check pass, file of 2.1 GiB | $mem_mb MB, digest $digest_text | | | ≤ 64 MB, digest right | $mem_result |
| 1 GiB file from nginx on loopback | $big_speed MB/s | \`curl -o\`: $curl_big_speed MB/s | $big_ratio× | ≥ 1× | $big_result |
| 2000 files of 10 KB over HTTP/1.1, one after another | $small_rate files/s (runs: $(spread $small_rates); bare QNetworkAccessManager: $bare_rate) | one \`curl\` given all URLs (one connection): $curl_small_rate files/s (runs: $(spread $curl_small_times) s); \`curl\` per URL, one after another: $curl_each_rate files/s | $small_ratio×; $each_ratio× | ≥ 1.0× the first | $small_result |
| Longest GUI-thread stall, window open, check + downloads | $stall ms ($stall_waiting ms of it ready to run, waiting for a CPU) | | | ≤ 50 ms | $stall_result |
EOF
if awk "BEGIN { exit !($check_others >= 0.5) }"; then
    cat >> "$results" <<EOF

Other programs kept up to $check_others cores busy as the check runs started. The check pass's
two threads run below normal priority, so that the window stays responsive, and on a busy
machine they yield to everything else, \`md5sum\` included: the first-start ratio measures the
launcher only on a quiet machine.
EOF
fi
if awk "BEGIN { exit !($small_ratio < 1.0) }"; then
    cat >> "$results" <<EOF

Each 10 KB file is asked for only once the one before it has arrived, as \`bench-download\` is
driven from the main thread while the Downloader runs on its worker thread, as in the window:
every file crosses between the two threads twice (the request in, the report out), and each
crossing wakes a sleeping thread, where one \`curl\` process has a single thread waiting only for
the server. The file's own steps (its part file created, written, put on the disk and renamed
over its target, its trace lines) come on top; \`curl\` writes the target directly.
EOF
fi
if [ "$stall_result" = FAIL ] && awk "BEGIN { exit !($stall_waiting > $stall / 2) }"; then
    cat >> "$results" <<EOF

Most of the longest stall the GUI thread was ready to run and waited for one of the $(nproc) cores,
which the check pass and the downloads share with everything else running on the machine (see the
load average); it did not spend that time working.
EOF
fi

echo
cat "$results"
{
    awk -v f="$results" '
        /<!-- bench:start -->/ { print; while ((getline line < f) > 0) print line; skip = 1; next }
        /<!-- bench:end -->/ { skip = 0 }
        !skip { print }' "$readme"
} > "$T/README.md"
cat "$T/README.md" > "$readme"
echo
echo "README.md updated (GUI stall of each run, check/download: $gui_detail)"

# --- 5. transfers over a link with latency, a large file, a silent link (own table) ----------
BENCH_BUILD=$build "$root/bench/transfers.sh"
