#!/usr/bin/env bash
# Builds and runs the log-file cost measurement: the first monitor's constructor and the
# report's log section, each on a log of the given size in MiB (default 1200) and in a process
# of its own. Needs about that much free space under /tmp.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${NIMBRA_BUILD_DIR:-$root/build/release}"

cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNIMBRA_BUILD_TESTS=ON >/dev/null
cmake --build "$build_dir" --target log_file_cost -j "${NIMBRA_JOBS:-$(nproc)}" >/dev/null
"$build_dir/bench/log_file_cost" monitor "${1:-1200}"
"$build_dir/bench/log_file_cost" report "${1:-1200}"
