#!/bin/sh
# Installs the dependencies, builds the launcher with its tests and runs every test, each on an
# X server of its own. The test build talks to update servers on 127.0.0.1:18080 only.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PELLWICK_TEST_BUILD:-$root/build-tests}
started=$(date +%s)
"$root/scripts/install-deps.sh"

# A compiler cache, when the machine has one, makes a rebuild of an unchanged tree cheap.
launcher=""
command -v ccache >/dev/null 2>&1 && launcher=-DCMAKE_CXX_COMPILER_LAUNCHER=ccache
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELLWICK_BUILD_TESTS=ON $launcher \
      -DPELLWICK_UPDATE_HOST=127.0.0.1 -DPELLWICK_UPDATE_PORT=18080 \
      -DPELLWICK_NEWS_PAGE=127.0.0.1:18081/launcher
cmake --build "$build" -j"$(nproc)"

export QTWEBENGINE_DISABLE_SANDBOX=1
log=$build/ctest.log
set +e
# Every test runs once: a test that fails is a failed run, never retried into a pass.
# Each test starts an X server of its own (tests/support/own-display.sh).
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" "$@" 2>&1 | tee "$log"
status=$?
set -e
# ctest exits 0 when it found nothing to run; an empty run is a failure here.
if grep -q "No tests were found" "$log" || ! grep -q "tests passed" "$log"; then
    echo "test.sh: no tests ran" >&2
    status=1
fi
# tee hides ctest's status; the summary line tells it.
grep -q "100% tests passed" "$log" || status=1
echo "test.sh: the Linux leg took $(($(date +%s) - started)) s"

# The core units once more, built with AddressSanitizer and UndefinedBehaviorSanitizer in a
# folder of their own; the window and web-engine tests and the end-to-end roads stay out of
# this leg (see tests/CMakeLists.txt). Any fault a sanitizer sees fails its test.
started=$(date +%s)
sanitized=${PELLWICK_SANITIZE_BUILD:-$root/build-sanitize}
cmake -S "$root" -B "$sanitized" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELLWICK_BUILD_TESTS=ON -DPELLWICK_SANITIZE=ON \
      $launcher -DPELLWICK_UPDATE_HOST=127.0.0.1 -DPELLWICK_UPDATE_PORT=18080 \
      -DPELLWICK_NEWS_PAGE=127.0.0.1:18081/launcher >/dev/null
cmake --build "$sanitized" -j"$(nproc)"
log=$sanitized/ctest.log
set +e
ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1} UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1} \
    ctest --test-dir "$sanitized" --output-on-failure -j"$(nproc)" "$@" 2>&1 | tee "$log"
set -e
grep -q "100% tests passed" "$log" || status=1
echo "test.sh: the sanitizer leg took $(($(date +%s) - started)) s"

# The fuzz targets built with clang and libFuzzer, where clang is at hand, each run once over
# its corpus and the inputs of earlier findings (the GCC build above runs them through its
# own driver).
if command -v clang++ >/dev/null 2>&1; then
    started=$(date +%s)
    "$root/scripts/fuzz.sh" 0 || status=1
    echo "test.sh: the libFuzzer leg took $(($(date +%s) - started)) s"
fi

# The same sources built for Windows and run under wine.
"$root/scripts/windows-test.sh" "$@" || status=1
exit $status
