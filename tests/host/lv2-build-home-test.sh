#!/usr/bin/env bash
# The LV2 build step that writes the bundle's Turtle loads the plug-in and opens an instance and
# its editor. Run as the build runs it (the juce_lv2_helper program), on a copy of the built
# bundle, with a home and a temporary folder that the test watches: the Turtle is written and
# nothing lands in either folder. Then JUCE's helper run directly writes into the same home, which
# shows the watch sees what the instance writes. With and without a display.
#   lv2-build-home-test.sh <LV2 bundle> <juce_lv2_helper> <JUCE's helper>
set -euo pipefail
bundle="$(realpath "$1")"
build_step="$(realpath "$2")"
plain_helper="$(realpath "$3")"

work="$(mktemp -d "${TMPDIR:-/tmp}/nimbra-lv2-home.XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail=0

copy_bundle() {
  rm -rf "$work/bundle"
  cp -a "$bundle" "$work/bundle"
  rm -f "$work/bundle/"*.ttl
  binary="$(find "$work/bundle" -maxdepth 1 -name '*.so' | head -1)"
  [ -n "$binary" ] || { echo "FAIL: no plug-in binary in $bundle"; exit 1; }
}

# Runs a helper with the watched folders as HOME, XDG folders and TMPDIR; prints what they hold.
run_watched() {
  local helper="$1" display="$2"
  rm -rf "$work/home" "$work/tmp"
  mkdir -p "$work/home" "$work/tmp"
  env HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache" \
    XDG_DATA_HOME="$work/home/.local/share" TMPDIR="$work/tmp" DISPLAY="$display" \
    "$helper" "$binary" >"$work/helper.log" 2>&1 || {
    echo "FAIL: $(basename "$helper") ended with an error:"; tail -n 20 "$work/helper.log"; exit 1
  }
  # A web-view process the editor started may still be ending.
  sleep 1
  find "$work/home" "$work/tmp" -mindepth 1 | sed "s|^$work/||"
}

for display in "${DISPLAY:-}" ""; do
  what="with the display ${display:-(none)}"
  copy_bundle
  written="$(run_watched "$build_step" "$display")"
  for ttl in manifest.ttl dsp.ttl; do
    [ -s "$work/bundle/$ttl" ] || { echo "FAIL $what: the build step wrote no $ttl"; fail=1; }
  done
  if [ -n "$written" ]; then
    echo "FAIL $what: the build step wrote into the home or temporary folder:"; echo "$written"; fail=1
  else
    echo "ok $what: Turtle written, nothing in the home or temporary folder"
  fi

  copy_bundle
  written="$(run_watched "$plain_helper" "$display")"
  if grep -q "diagnostics.log" <<<"$written"; then
    echo "ok $what: run directly, the helper's instance writes its log into the watched home"
  else
    echo "FAIL $what: the watched home saw nothing of the helper run directly:"; echo "$written"; fail=1
  fi
done
exit "$fail"
