#!/usr/bin/env bash
# Records or compares the signal chain's output over a table of configurations (see
# bench/golden/EngineGolden.cpp): record with a build of the code before a speed change, compare
# with a build after it.
#   bash scripts/engine-golden.sh record DIR [FILTER]
#   bash scripts/engine-golden.sh compare DIR [FILTER] [TOLERANCE] [baseline]
# NIMBRA_BUILD_DIR chooses the build (default build/release).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${NIMBRA_BUILD_DIR:-$root/build/release}"
[ $# -ge 2 ] || { sed -n '2,7p' "$0"; exit 2; }
mkdir -p "$2"
cmake --build "$build_dir" --target engine_golden
"$build_dir/bench/engine_golden" "$@"
