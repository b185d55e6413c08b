#!/usr/bin/env bash
# Installs Debian's LV2 peers (Calf, mda), builds the plug-in (LV2 and VST3) and the comparison
# host, and runs the side-by-side comparison: each plug-in's time and real-time factor, the memory
# and creation time of one instance, then the targets (speed as ratios) with a pass or miss mark. A
# benchmark: it prints and does not fail on a missed target. About 2 s per run on an idle 8-core
# machine, plus a few seconds for the 1,200 instances it creates, plus the build.
# Usage: bash scripts/bench-peers.sh [runs]     (default 15; NIMBRA_JOBS limits the build's jobs)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${NIMBRA_BUILD_DIR:-$root/build/release}"
jobs="${NIMBRA_JOBS:-$(nproc)}"

bash "$root/scripts/setup.sh" --tests
missing=()
for p in calf-plugins mda-lv2; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNIMBRA_BUILD_TESTS=ON
cmake --build "$build_dir" -j "$jobs" --target peer_compare

# The plug-in keeps a diagnostics log under the user's home: give the run a home of its own. JUCE
# opens an X display even with none set (":0.0" then), so the run gets an X server of its own too.
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
HOME="$home" XDG_CONFIG_HOME="$home/.config" xvfb-run -a "$build_dir/bench/peer_compare" "${1:-15}"
