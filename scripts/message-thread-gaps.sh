#!/usr/bin/env bash
# Builds and runs bench/webview/MessageThreadGaps.cpp under xvfb-run with every core kept busy
# by a spinning shell (ended again afterwards), and once more on an idle machine.
#   bash scripts/message-thread-gaps.sh [rounds]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${NIMBRA_BUILD_DIR:-$root/build/release}"
rounds="${1:-5}"

cmake --build "$build_dir" -j "${NIMBRA_JOBS:-$(nproc)}" --target message_thread_gaps nimbra_webview_host
tool="$build_dir/bench/message_thread_gaps"

echo "== every core busy"
spinners=()
for _ in $(seq "$(nproc)"); do
  (while :; do :; done) &
  spinners+=("$!")
done
trap 'kill "${spinners[@]}" 2>/dev/null || true' EXIT
xvfb-run -a -s "-screen 0 1280x1024x24" "$tool" "$rounds"
kill "${spinners[@]}"
wait "${spinners[@]}" 2>/dev/null || true
trap - EXIT

echo "== idle"
xvfb-run -a -s "-screen 0 1280x1024x24" "$tool" "$rounds"
