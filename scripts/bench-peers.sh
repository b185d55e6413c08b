#!/usr/bin/env bash
# Installs Debian's LV2 peers (Calf, mda), builds the plug-in and the comparison host, and runs
# the side-by-side comparison. Usage: bash scripts/bench-peers.sh [runs]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${NIMBRA_BUILD_DIR:-$root/build/release}"

bash "$root/scripts/setup.sh"
missing=()
for p in calf-plugins mda-lv2; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build_dir" -j "$(nproc)" --target peer_compare nimbra_bench
"$build_dir/bench/peer_compare" "${1:-7}"
