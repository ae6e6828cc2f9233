#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for the given number of seconds, one after
# another (or all at once, niced, with --parallel). Each target grows its own corpus under
# build-fuzz/corpus/<target>, seeded from fuzz/corpus/<target>; crashes land in
# build-fuzz/crashes/<target>/. Exits non-zero when any target found a crash, a leak, a
# timeout or a sanitizer report.
#   fuzz/run.sh [--parallel] SECONDS [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."

parallel=0
prefix=(env)
if [ "${1:-}" = "--parallel" ]; then
    parallel=1
    prefix=(nice -n 10)
    shift
fi
seconds=${1:?usage: fuzz/run.sh [--parallel] SECONDS [TARGET...]}
shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_packet fuzz_capture fuzz_summaries fuzz_rewriter)

build="build-fuzz"
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVASTREL_FUZZ=ON \
    -DVASTREL_TESTS=OFF -DVASTREL_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"

# Longest input worth trying: a full Ethernet frame and more; the sample capture; the sample's
# dissector output.
max_len() {
    case $1 in
    fuzz_packet | fuzz_rewriter) echo 4096 ;;
    fuzz_capture) echo 16384 ;;
    fuzz_summaries) echo 16384 ;;
    esac
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

run() {
    local target=$1
    local corpus=$build/corpus/$target crashes=$build/crashes/$target
    mkdir -p "$corpus" "$crashes"
    echo "== $target: $seconds s"
    "${prefix[@]}" "$build/fuzz/$target" "$corpus" "fuzz/corpus/$target" -max_total_time="$seconds" \
        -max_len="$(max_len "$target")" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$crashes/" >"$build/$target.log" 2>&1
}

failed=()
if [ $parallel -eq 1 ]; then
    pids=()
    for target in "${targets[@]}"; do
        run "$target" &
        pids+=($!)
    done
    for i in "${!targets[@]}"; do
        wait "${pids[$i]}" || failed+=("${targets[$i]}")
    done
else
    for target in "${targets[@]}"; do
        run "$target" || failed+=("$target")
    done
fi

for target in "${targets[@]}"; do
    echo "-- $target: $(grep -h 'stat::number_of_executed_units' "$build/$target.log" || echo 'no stats')"
done
if [ ${#failed[@]} -gt 0 ]; then
    for target in "${failed[@]}"; do
        echo "!! $target failed; see $build/$target.log and $build/crashes/$target/" >&2
        grep -hE 'ERROR|SUMMARY|runtime error' "$build/$target.log" | head -n 5 >&2 || true
    done
    exit 1
fi
