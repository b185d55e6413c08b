#!/usr/bin/env bash
# Builds the plug-in (VST3 and LV2) and the two state-timing hosts, and times the crafted-state
# table through each format: each state's load (or refusal) and the save after it, in fresh
# instances. A benchmark: it prints, with a mark against the targets (1 s), and fails nothing.
# Usage: bash scripts/bench-state-times.sh [runs]     (default 5; NIMBRA_JOBS limits the build's jobs)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${NIMBRA_BUILD_DIR:-$root/build/release}"
jobs="${NIMBRA_JOBS:-$(nproc)}"

cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build_dir" -j "$jobs" --target vst3_state_times lv2_state_times

# The plug-in keeps a diagnostics log under the user's home: give the run a home of its own. JUCE
# opens an X display even with none set, so the VST3 run gets an X server of its own too.
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_CONFIG_HOME="$home/.config"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
xvfb-run -a "$build_dir/bench/vst3_state_times" "${1:-5}" || true
xvfb-run -a "$build_dir/bench/lv2_state_times" "${1:-5}" || true
