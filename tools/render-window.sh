#!/usr/bin/env bash
# Renders the plug-in window (main page and settings panel) to docs/window.png and
# docs/window-settings.png, the screenshots in the README.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DTAPEWELL_BUILD_TESTS=OFF
cmake --build build-release -j"$(nproc)" --target TapewellRenderWindow
xvfb-run -a -s "-screen 0 1280x1024x24" build-release/tools/TapewellRenderWindow docs
