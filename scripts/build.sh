#!/usr/bin/env bash
# Configures and builds every target (plug-in formats, tests, benchmarks) into build/release.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${NIMBRA_BUILD_DIR:-$root/build/release}"
jobs="${NIMBRA_JOBS:-$(nproc)}"

cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNIMBRA_BUILD_TESTS=ON "$@"
cmake --build "$build_dir" -j "$jobs"
