#!/usr/bin/env bash
# Installs what is missing, builds the real-time benchmark (Release) and runs it.
# Pass --quick for one short pass. Run as root (or with CAP_SYS_NICE) so that its
# audio thread gets real-time priority; it says whether it did.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTAPEWELL_BUILD_TESTS=OFF -DTAPEWELL_BUILD_BENCHMARKS=ON
cmake --build build-bench -j"$(nproc)" --target TapewellBench TapewellHostedBench

# `--only hosted` runs the VST3-hosted N-instance section alone; any other
# `--only` leaves it out.
only="" quick=()
for ((i = 1; i <= $#; i++)); do
    [[ ${!i} == --quick ]] && quick=(--quick)
    [[ ${!i} == --only ]] && { j=$((i + 1)); only=${!j:-}; }
done
[[ $only == hosted ]] || build-bench/bench/TapewellBench "$@"
[[ -n $only && $only != hosted ]] || build-bench/bench/TapewellHostedBench "${quick[@]}"
