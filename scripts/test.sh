#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test: the unit tests, the tests that
# host the built VST3 and LV2, the unit tests and fuzz seeds again under the sanitizers (a clang
# build of their own), and the page's tests in Vitest and Chromium.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${NIMBRA_BUILD_DIR:-$root/build/release}"

bash "$root/scripts/setup.sh" --tests || exit 1
bash "$root/scripts/build.sh" || exit 1

passed=0
failed=0
status=0

# Editor tests open windows: give them a virtual display.
ctest_log="$(mktemp)"
(cd "$build_dir" && xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" ctest --output-on-failure -j "$(nproc)") 2>&1 | tee "$ctest_log"
ctest_status=${PIPESTATUS[0]}
summary=$(grep -E "tests passed, [0-9]+ tests failed out of [0-9]+" "$ctest_log" | tail -1)
if [ -n "$summary" ]; then
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")
  bad=$(sed -E 's/.*passed, ([0-9]+) tests failed.*/\1/' <<<"$summary")
  passed=$((passed + total - bad))
  failed=$((failed + bad))
fi
[ "$ctest_status" -eq 0 ] || status=1
rm -f "$ctest_log"

# Runs a script that ends with "N passed, N failed" and adds its counts to the summary.
run_counted() {
  local log line script_status
  log="$(mktemp)"
  bash "$@" 2>&1 | tee "$log"
  script_status=${PIPESTATUS[0]}
  line=$(grep -E "^[0-9]+ passed, [0-9]+ failed" "$log" | tail -1)
  if [ -n "$line" ]; then
    passed=$((passed + $(sed -E 's/^([0-9]+) passed.*/\1/' <<<"$line")))
    failed=$((failed + $(sed -E 's/.*passed, ([0-9]+) failed.*/\1/' <<<"$line")))
  elif [ "$script_status" -ne 0 ]; then
    failed=$((failed + 1))
  fi
  [ "$script_status" -eq 0 ] || status=1
  rm -f "$log"
}

# The DSP, processor and diagnostics tests and the fuzz seeds under ASan and UBSan.
run_counted "$root/scripts/test-sanitizers.sh"

if [ -f "$root/scripts/test-webui.sh" ]; then
  run_counted "$root/scripts/test-webui.sh"
fi

echo
echo "all: $passed passed, $failed failed"
[ "$failed" -eq 0 ] || status=1
exit "$status"
