#!/usr/bin/env bash
# Installs what is missing, builds the program and opens the window on the sample capture.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVASTREL_TESTS=OFF -DVASTREL_BENCH=OFF >/dev/null
cmake --build build -j"$(nproc)"
exec build/app/vastrel "${@:-samples/sample.pcap}"
