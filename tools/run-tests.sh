#!/usr/bin/env bash
# Installs what is missing, builds the plug-in and the tests, and runs them all
# (window tests under a virtual X display).
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh
cmake -S . -B build-tests -DCMAKE_BUILD_TYPE=Debug -DTAPEWELL_BUILD_TESTS=ON -DTAPEWELL_BUILD_BENCHMARKS=ON
cmake --build build-tests -j"$(nproc)"
(cd build-tests && xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j"$(nproc)")

# Fuzz targets for the state block, the defaults file, journal recovery and the take index, with clang, ASan and
# UBSan, each run for a short bounded time.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAPEWELL_FUZZ=ON -DTAPEWELL_BUILD_TESTS=OFF
cmake --build build-fuzz -j"$(nproc)" --target StateChunkFuzz SharedDefaultsFuzz JournalRecoveryFuzz TakeIndexFuzz
(cd build-fuzz && ctest --output-on-failure -j"$(nproc)")
