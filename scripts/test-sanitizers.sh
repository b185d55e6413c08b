#!/usr/bin/env bash
# Builds the unit tests and the fuzz targets (the saved-state loader, the VST3 and LV2 wrappers'
# state paths, the page's messages) with clang under AddressSanitizer and UndefinedBehaviorSanitizer
# (one build directory, build/sanitize, serves both; the page archive is left out), then runs the
# DSP, processor, diagnostics and web-view tests (the page's messages, the channel to the web-view
# process) and replays the fuzz seeds.
# Any sanitizer report ends its test with a failure. Ends with one line "N passed, N failed";
# exits non-zero when anything failed. Needs what scripts/setup.sh --tests installs (clang, its sanitizer
# and fuzzer runtimes, llvm-symbolizer).
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${NIMBRA_SANITIZE_BUILD_DIR:-$root/build/sanitize}"
jobs="${NIMBRA_JOBS:-$(nproc)}"

# The build runs the test binary too (test discovery), so the options hold for it as well.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan-suppressions.txt:print_suppressions=0"

echo "== sanitizer build ($build_dir)"
if ! CC=clang CXX=clang++ cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
       -DNIMBRA_SANITIZE=ON -DNIMBRA_FUZZ=ON -DNIMBRA_EMBED_WEBUI=OFF \
       -DNIMBRA_TEST_DIRS="dsp;processor;qv;webview" ||
   ! cmake --build "$build_dir" -j "$jobs" --target nimbra_tests state_loader_fuzz vst3_state_fuzz lv2_state_fuzz \
       page_json_fuzz; then
  echo "test-sanitizers: the build failed" >&2
  echo "0 passed, 1 failed"
  exit 1
fi

echo "== unit tests and fuzz seeds under the sanitizers"
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
(cd "$build_dir" && xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" \
   ctest --output-on-failure -j "$jobs" -L '^(unit|fuzz)$') 2>&1 | tee "$log"
status=${PIPESTATUS[0]}

summary=$(grep -E "tests passed, [0-9]+ tests failed out of [0-9]+" "$log" | tail -1)
if [ -z "$summary" ]; then
  echo "0 passed, 1 failed"
  exit 1
fi
total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")
bad=$(sed -E 's/.*passed, ([0-9]+) tests failed.*/\1/' <<<"$summary")
echo "$((total - bad)) passed, $bad failed"
[ "$status" -eq 0 ] && [ "$bad" -eq 0 ]
