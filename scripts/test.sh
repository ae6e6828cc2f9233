#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer
# and runs every test headless, after a short fuzzing run of each fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

# Tests that read the public captures of ../shared/captures (or of $VASTREL_TEST_CAPTURES) skip
# without them; in CI they must run, so a missing folder fails here.
if [ "${CI:-}" = true ]; then
    captures=${VASTREL_TEST_CAPTURES:-../shared/captures}
    if [ ! -d "$captures" ]; then
        echo "test.sh: CI runs the tests on the real captures, but $captures is no folder" \
            "(VASTREL_TEST_CAPTURES names another)." >&2
        exit 1
    fi
fi

# A short fuzzing run of each target (clang, in build-fuzz), so a regression shows at once.
fuzz/run.sh 20

cmake -S . -B build-tests -DCMAKE_BUILD_TYPE=Debug -DVASTREL_SANITIZE=ON >/dev/null
cmake --build build-tests -j"$(nproc)"

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build-tests --output-on-failure -j"$(nproc)"

# The tests of what runs on threads (the capture, the dissector's run, the window and its
# background load, the circle's drawing thread and its scenes, the command line's check beside
# its save, the dissector beside a streamed clean, the captures of --output-dir) again under
# ThreadSanitizer, in a build of their own. Qt itself is not instrumented:
# tests/tsan.supp leaves its internal hand-overs out, and a fork from a test (starting the
# program) is let through.
tsanTests=(test_uTrace test_uStreamCleaning test_uCapture test_uSummaries test_uProgram test_uExitCleanup test_uCaptureDocument
    test_uCaptureLoader test_uMainWindows test_hostList test_frameGrid test_commandLineCleaning
    test_UCircleDrawing test_uThreads test_uCircleScene test_uCircleWorker)
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DVASTREL_TSAN=ON -DVASTREL_BENCH=OFF >/dev/null
cmake --build build-tsan -j"$(nproc)" --target "${tsanTests[@]}"
export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp halt_on_error=1 die_after_fork=0"
for test in "${tsanTests[@]}"; do
    echo "ThreadSanitizer: $test"
    (cd build-tsan/tests && "./$test" >"$test.log" 2>&1) || {
        cat "build-tsan/tests/$test.log"
        echo "test.sh: $test failed under ThreadSanitizer" >&2
        exit 1
    }
done
