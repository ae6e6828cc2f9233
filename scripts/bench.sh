#!/usr/bin/env bash
# Builds the benchmarks optimised, without sanitizers, and runs each one.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVASTREL_TESTS=OFF -DVASTREL_BENCH=ON >/dev/null
cmake --build build-bench -j"$(nproc)"
for bench in build-bench/bench/bench_*; do
    [ -x "$bench" ] || continue
    echo "== $(basename "$bench")"
    "$bench"
done
