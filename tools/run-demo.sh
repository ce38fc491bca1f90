#!/usr/bin/env bash
# Installs what is missing, builds the plug-in (Release) in its three formats,
# installs them (~/.vst3/Tapewell.vst3, ~/.lv2/Tapewell.lv2, ~/.local/bin/Tapewell
# with a menu entry) and runs the VST3 in the host harness on its default input:
# tone bursts with silences between them. The captures land in ./captures.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DTAPEWELL_BUILD_TESTS=OFF -DTAPEWELL_INSTALL_TO_HOME=ON
cmake --build build-release -j"$(nproc)" --target Tapewell_VST3 Tapewell_LV2 Tapewell_Standalone TapewellHost
build-release/tools/TapewellHost --plugin "$HOME/.vst3/Tapewell.vst3" --captures captures "$@"
