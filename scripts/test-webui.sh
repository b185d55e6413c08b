#!/usr/bin/env bash
# Builds the editor's page and runs its tests: Vitest for the pure logic, then the page in
# Debian's Chromium (playwright-core, never a downloaded browser). Ends with one line
# "N passed, N failed" over both runs; exits non-zero when anything failed.
# Needs what scripts/setup.sh --tests installs (nodejs/npm, chromium).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
webui="$root/plugins/nimbra-vesk-mini/webui"
chromium=${CHROMIUM:-/usr/bin/chromium}

"$webui/tools/install-deps.sh" || exit 1
if [ ! -x "$chromium" ]; then
  echo "test-webui: $chromium not found (run scripts/setup.sh --tests)" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/nimbra-webui-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$webui"

echo "== building the page"
if ! npx --no-install vite build --logLevel warn --outDir "$work/dist" ||
  ! node tools/make-archive.mjs "$work/dist" "$work/webui.zip"; then
  echo "0 passed, 1 failed"
  exit 1
fi
export NIMBRA_WEBUI_DIST="$work/dist" NIMBRA_WEBUI_ZIP="$work/webui.zip" CHROMIUM="$chromium"

echo "== unit tests (Vitest)"
npx --no-install vitest run --reporter=default --reporter=json --outputFile.json="$work/unit.json"
echo "== page tests (Chromium)"
npx --no-install vitest run --config vitest.e2e.config.js --reporter=default --reporter=json --outputFile.json="$work/e2e.json"

node tools/sum-test-results.mjs "$work/unit.json" "$work/e2e.json"
