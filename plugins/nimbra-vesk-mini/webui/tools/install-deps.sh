#!/usr/bin/env bash
# Installs the page's npm packages from the committed lockfile when node_modules is missing
# or older than the lockfile. Serialised, so concurrent builds do not race.
set -euo pipefail
webui=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$webui"
command -v npm >/dev/null || { echo "install-deps: npm not found (run scripts/setup.sh)" >&2; exit 1; }
exec 9>"$webui/.install.lock"
flock 9
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  echo "install-deps: npm ci in $webui"
  npm ci --no-audit --no-fund --loglevel=error
fi
