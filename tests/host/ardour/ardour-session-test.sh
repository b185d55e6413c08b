#!/usr/bin/env bash
# Runs the built plug-in in Ardour 7's headless Lua session tool (Debian package ardour), in one
# format: a session is created, saved and reloaded by session-roundtrip.lua.
# Usage: ardour-session-test.sh <VST3|LV2> <built .vst3 or .lv2 bundle>
set -euo pipefail
format="$1"
bundle="$(realpath "$2")"
here="$(cd "$(dirname "$0")" && pwd)"
scanner=/usr/lib/ardour7/ardour-vst3-scanner

command -v ardour7-lua >/dev/null || { echo "ardour7-lua is missing (Debian package ardour)"; exit 1; }

# Everything Ardour and the plug-in write goes into a fresh home that is removed afterwards.
work="$(mktemp -d /tmp/nimbra-ardour-XXXXXX)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache" XDG_DATA_HOME="$HOME/.local/share"
mkdir -p "$HOME"

case "$format" in
  VST3)
    # Ardour looks for VST3s in ~/.vst3 and lists only those in its scan cache, which its scanner
    # writes; a cache entry counts only when it is newer than the bundle, so the copy keeps the
    # bundle's own times.
    [ -x "$scanner" ] || { echo "$scanner is missing (Debian package ardour)"; exit 1; }
    mkdir -p "$HOME/.vst3"
    cp -a "$bundle" "$HOME/.vst3/"
    LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 300 "$scanner" -q "$HOME/.vst3/$(basename "$bundle")"
    ;;
  LV2)
    export LV2_PATH="$(dirname "$bundle")"
    ;;
  *)
    echo "format must be VST3 or LV2"; exit 2 ;;
esac

for phase in create reload; do
  echo "== $format: $phase"
  timeout 300 ardour7-lua "$here/session-roundtrip.lua" "$format" "$work/session" "$phase"
done
