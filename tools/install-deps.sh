#!/usr/bin/env bash
# Installs what Tapewell needs to build, test and run on Debian (bookworm).
set -euo pipefail

packages=(g++ make cmake pkg-config juce-modules-source libx11-dev libxtst-dev libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth clang libclang-rt-14-dev
          exfat-fuse exfatprogs sox flac libflac-dev # exfat: saves onto a file system without hard links; sox, metaflac: second readers of our files, in the tests; libFLAC: JUCE's FLAC format
          libjack-jackd2-dev jackd2 # the standalone recorder's JACK support, and the server its tests run on
          liblilv-dev lv2-dev lilv-utils jalv # the LV2 build's tests: a host of ours on lilv, lilv's lv2ls and lv2info, and jalv
          python3-pyqt5 python3-gi gir1.2-gtk-3.0 # drop targets of Qt and GTK, for the drag-out tests
          audacity) # the LV2 applied as an effect in Audacity, driven over its scripting pipe

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# npm fetches the window's typeface at configure time.
command -v npm >/dev/null 2>&1 || missing+=(npm)
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
