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
