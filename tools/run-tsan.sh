#!/usr/bin/env bash
# Builds the unit tests with ThreadSanitizer and runs them (window tests under a
# virtual X display). Heap-count tests skip themselves in sanitizer builds.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DTAPEWELL_TSAN=ON -DTAPEWELL_BUILD_TESTS=ON
cmake --build build-tsan -j"$(nproc)" --target TapewellCoreTests TapewellTests
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tools/tsan-suppressions.txt"
build-tsan/tests/TapewellCoreTests "$@"
xvfb-run -a -s "-screen 0 1280x1024x24" build-tsan/tests/TapewellTests "$@"
