#!/usr/bin/env bash
# Builds and runs bench/webview/MessageThreadGaps.cpp under xvfb-run: first with four busy loops
# (NIMBRA_BUSY_LOOPS of them, ended again afterwards), then on the machine as it is.
#   bash scripts/message-thread-gaps.sh [rounds]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${NIMBRA_BUILD_DIR:-$root/build/release}"
rounds="${1:-5}"
busy_loops="${NIMBRA_BUSY_LOOPS:-4}"

cmake --build "$build_dir" -j "${NIMBRA_JOBS:-$(nproc)}" --target message_thread_gaps nimbra_webview_host
tool="$build_dir/bench/message_thread_gaps"

echo "== $busy_loops busy loops (load average $(cut -d' ' -f1 /proc/loadavg) before them)"
spinners=()
for _ in $(seq "$busy_loops"); do
  (while :; do :; done) &
  spinners+=("$!")
done
trap 'kill "${spinners[@]}" 2>/dev/null || true' EXIT
xvfb-run -a -s "-screen 0 1280x1024x24" "$tool" "$rounds"
kill "${spinners[@]}"
wait "${spinners[@]}" 2>/dev/null || true
trap - EXIT

echo "== without busy loops (load average $(cut -d' ' -f1 /proc/loadavg))"
xvfb-run -a -s "-screen 0 1280x1024x24" "$tool" "$rounds"
