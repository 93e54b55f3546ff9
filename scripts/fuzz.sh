#!/bin/sh
# Fuzzes every parser of outside input for real (the targets in fuzz/): clang's libFuzzer with
# AddressSanitizer and UndefinedBehaviorSanitizer, [minutes] per target (default 2), one target
# after another (0: each runs its inputs once and stops). Each starts from its seed corpus (fuzz/corpus/<target>) and the inputs of
# earlier findings (fuzz/crashes/<target>); what it learns stays in <build>/corpus/<target> for
# the next run, and what it finds lands in <build>/findings/<target>/. A finding is a fault of
# the parser: fix it there, with a test row, and copy the input into fuzz/crashes/<target>/ so
# that ctest runs it from then on.
# PELLWICK_FUZZ_BUILD: build folder (default <repo>/build-fuzz); PELLWICK_FUZZ_TARGETS: the
# targets to run (default all); PELLWICK_FUZZ_SEEDS=1: write the seed corpora anew first.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
minutes=${1:-2}
build=${PELLWICK_FUZZ_BUILD:-$root/build-fuzz}
all=$(sed -n '/^set(PELLWICK_FUZZ_TARGETS/,/)/p' "$root/fuzz/CMakeLists.txt" | tr -d '()' | sed 's/^set *PELLWICK_FUZZ_TARGETS//')
targets=${PELLWICK_FUZZ_TARGETS:-$all}
jobs=$(nproc)
[ "$jobs" -gt 6 ] && jobs=6

launcher=""
command -v ccache >/dev/null 2>&1 && launcher=-DCMAKE_CXX_COMPILER_LAUNCHER=ccache
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELLWICK_FUZZ=ON \
    -DPELLWICK_BUILD_TESTS=OFF $launcher >/dev/null
names=""
for t in $targets; do names="$names fuzz_$t"; done
cmake --build "$build" -j"$jobs" --target $names pellwick-fuzz-seeds >/dev/null
if [ -n "${PELLWICK_FUZZ_SEEDS:-}" ]; then
    "$build/fuzz/pellwick-fuzz-seeds" "$root/fuzz/corpus"
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
found=""
for t in $targets; do
    work=$build/corpus/$t
    findings=$build/findings/$t
    mkdir -p "$work" "$findings"
    seeds="$root/fuzz/corpus/$t"
    [ -d "$root/fuzz/crashes/$t" ] && seeds="$seeds $root/fuzz/crashes/$t"
    echo "== $t: $minutes min"
    # libFuzzer reads a total time of 0 as "no limit".
    limit=-max_total_time=$((minutes * 60))
    [ "$minutes" -gt 0 ] || limit=-runs=0
    # Inputs up to 256 KiB reach the shapes that cost (deep manifests, large maps); a run that
    # takes 10 s on one input or more than 2 GiB is a finding too.
    if ! "$build/fuzz/fuzz_$t" $limit -max_len=262144 -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$findings/" "$work" $seeds >"$build/fuzz-$t.log" 2>&1; then
        found="$found $t"
        echo "   finding: $(ls "$findings" | head -n 1) (log: $build/fuzz-$t.log)"
    fi
    grep -E "^stat::number_of_executed_units|^stat::new_units_added" "$build/fuzz-$t.log" | sed 's/^/   /'
done
if [ -n "$found" ]; then
    echo "fuzz.sh: findings in:$found" >&2
    exit 1
fi
echo "fuzz.sh: no findings"
