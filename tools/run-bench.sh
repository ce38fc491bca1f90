#!/usr/bin/env bash
# Installs what is missing, builds the real-time benchmark (Release) and runs it.
# Pass --quick for one short pass. Run as root (or with CAP_SYS_NICE) so that its
# audio thread gets real-time priority; it says whether it did.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTAPEWELL_BUILD_TESTS=OFF -DTAPEWELL_BUILD_BENCHMARKS=ON
cmake --build build-bench -j"$(nproc)" --target TapewellBench
build-bench/bench/TapewellBench "$@"
