#!/usr/bin/env bash
# The LV2 bundle's metadata as lv2info (from lilv) reads it: name, maker, home page, class, ports,
# the preset's name, and no mailbox where the maker has none.
set -euo pipefail
bundle="$(realpath "$1")"
uri="$2"
home="$3"
# The system's LV2 folder holds the specification's bundles, where lilv learns the plug-in classes
# (as it does in a host).
info=$(LV2_PATH="$(dirname "$bundle"):/usr/lib/lv2" lv2info "$uri")
fail=0
check() {
  if grep -qF -- "$1" <<<"$info"; then echo "ok: $1"; else echo "MISSING: $1"; fail=1; fi
}
refuse() {
  if grep -qF -- "$1" <<<"$info"; then echo "UNEXPECTED: $(grep -F -- "$1" <<<"$info")"; fail=1; else echo "ok, absent: $1"; fi
}
check "Name:              THE NIMBRA v1.5"
check "Author:            Mirel Tarn"
check "Author Homepage:   $home"
check "Class:             Distortion Plugin"
check "Extension Data:    http://lv2plug.in/ns/ext/state#interface"
refuse "Author Email:"
# lv2info lists each preset's label on the lines after "Presets:".
presets=$(sed -n '/^\tPresets:/,/^$/p' <<<"$info" | sed -E 's/^\s*(Presets:)?\s*//' | sed '/^$/d')
if [ "$presets" = "Untitled" ]; then echo "ok: one preset, Untitled"; else echo "PRESETS: [$presets]"; fail=1; fi
[ "$fail" -eq 0 ] || { echo "$info"; exit 1; }
