#!/usr/bin/env bash
# Builds the editor's page and packs it into OUTDIR/webui.zip, the archive the plug-in embeds.
#   scripts/build-webui.sh OUTDIR
# Installs the page's npm packages from the lockfile when needed. The same sources give the
# same archive bytes.
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 OUTDIR" >&2
  exit 2
fi
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
webui="$root/plugins/nimbra-vesk-mini/webui"
mkdir -p "$1"
outdir=$(cd "$1" && pwd)

"$webui/tools/install-deps.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/nimbra-webui.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$webui"
npx --no-install vite build --logLevel warn --outDir "$work/dist"
node tools/make-archive.mjs "$work/dist" "$outdir/webui.zip"
