#!/usr/bin/env bash
# Validates the LV2 bundle's Turtle against the LV2 specification's own bundles (Debian lv2-dev)
# with sord_validate. JUCE's generator writes a few statements that the vocabularies do not
# define for where it uses them (port properties on parameters, a maintainer on a plug-in that
# is not declared a project, its own state key, two UI features); hosts rely on some of them, so
# they stay. Any other error fails, and so does Turtle that cannot be read. The statements the
# build step adds (the plug-in's class, the parameters' units) must be there and validate.
set -euo pipefail
bundle="$(realpath "$1")"
uri="$2"

mapfile -t spec < <(dpkg -L lv2-dev 2>/dev/null | grep -E '^/usr/lib/lv2/.*\.ttl$' || true)
[ "${#spec[@]}" -gt 0 ] || { echo "the LV2 specification bundles (lv2-dev) are not installed"; exit 1; }

output=$(sord_validate "${spec[@]}" "$bundle"/*.ttl 2>&1) || true
grep -q "^Found [0-9]* errors among" <<<"$output" || { echo "$output"; echo "sord_validate gave no summary"; exit 1; }

# One line per error: message | subject | predicate | object.
records=$(awk '
  /^error:/ { if (rec != "") print rec; rec = $0; next }
  /^[^ ]/ { if (rec != "") print rec; rec = ""; next }
  /^ +[^ ]/ { if (rec != "") { line = $0; sub(/^ +/, "", line); rec = rec " | " line } }
  END { if (rec != "") print rec }' <<<"$output")

lv2="http://lv2plug.in/ns/lv2core#"
doap="http://usefulinc.com/ns/doap#"
known=(
  "^error: Subject not in domain <${lv2}Port> \| ${uri}:[a-z_]+ \| ${lv2}portProperty \| "
  "^error: Subject not in domain <${doap}Project> \| ${uri} \| ${doap}(maintainer|release) \| "
  "^error: Object not in range <${lv2}ExtensionData> \| ${uri}:UI \| ${lv2}extensionData \| "
  "^error: Object not in range <${lv2}Feature> \| ${uri}:UI \| ${lv2}optionalFeature \| "
  "^error: Use of undefined property \| [^|]+ \| ${uri}:Program \| "
  "^error: Property <${uri}:Program> has no label \| "
)

unexpected=()
while IFS= read -r record; do
  [ -n "$record" ] || continue
  allowed=0
  for pattern in "${known[@]}"; do
    if [[ "$record" =~ $pattern ]]; then allowed=1; break; fi
  done
  [ "$allowed" -eq 1 ] || unexpected+=("$record")
done <<<"$records"

# The parameters with a unit in the VST3 have it in the LV2 too; no other parameter has one.
units="http://lv2plug.in/ns/extensions/units#"
statements=$(sordi -i turtle -o ntriples "$bundle/dsp.ttl" "file://$bundle/dsp.ttl" 2>&1) || { echo "$statements"; echo "sordi cannot read dsp.ttl"; exit 1; }
with_unit=$(grep -F "<${units}unit>" <<<"$statements" | grep -F "<${uri}:" | sort || true)
expected_units="<${uri}:drive_freq> <${units}unit> <${units}hz> ."
if [ "$with_unit" != "$expected_units" ]; then
  echo "units: expected"; echo "$expected_units"; echo "found"; echo "$with_unit"; exit 1
fi
grep -qF "<${uri}> <http://www.w3.org/1999/02/22-rdf-syntax-ns#type> <http://lv2plug.in/ns/lv2core#DistortionPlugin> ." <<<"$statements" \
  || { echo "the plug-in is not typed lv2:DistortionPlugin"; exit 1; }

if [ "${#unexpected[@]}" -gt 0 ]; then
  echo "sord_validate errors beyond the generator's known ones:"
  printf '%s\n' "${unexpected[@]}"
  exit 1
fi
echo "ok: $(grep -c . <<<"$records" || true) errors, all of the generator's known kinds"
