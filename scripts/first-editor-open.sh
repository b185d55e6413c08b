#!/usr/bin/env bash
# Builds and runs bench/editor/FirstEditorOpen.cpp: the message thread's CPU time for the first
# editor opened in a host process, VST3 and LV2, with the system's fonts and with 1,024 more (a
# folder made once under /tmp by scripts/make-font-folder.py and named to JUCE and fontconfig
# through XDG_DATA_HOME, as a user's ~/.local/share/fonts is), each run in a process of its own
# and the four kinds taking turns. Prints each run, then the medians and the ratio of the two.
#   bash scripts/first-editor-open.sh [runs]      (default 9; NIMBRA_JOBS limits the build's jobs)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${NIMBRA_BUILD_DIR:-$root/build/release}"
runs="${1:-9}"

cmake --build "$build_dir" -j "${NIMBRA_JOBS:-$(nproc)}" --target first_editor_open nimbra_webview_host \
  NimbraVeskMini_VST3 NimbraVeskMini_LV2
tool="$build_dir/bench/first_editor_open"

fonts="${NIMBRA_FONT_FOLDER:-/tmp/nimbra-bench-fonts}"
/usr/bin/python3 "$root/scripts/make-font-folder.py" "$fonts/data/fonts" 1024
mkdir -p "$fonts/plain" "$fonts/cache"

results="$(mktemp)"
trap 'rm -f "$results"' EXIT
echo "load average $(cut -d' ' -f1-3 /proc/loadavg) before"
for run in $(seq "$runs"); do
  for format in VST3 LV2; do
    for kind in plain fonts; do
      data="$fonts/plain"
      [ "$kind" = fonts ] && data="$fonts/data"
      line=$(XDG_DATA_HOME="$data" XDG_CACHE_HOME="$fonts/cache" \
               xvfb-run -a -s "-screen 0 1280x1024x24" "$tool" "$format" | tail -1)
      echo "run $run $format $kind: $line"
      echo "$format $kind $line" >>"$results"
    done
  done
done
echo "load average $(cut -d' ' -f1-3 /proc/loadavg) after"

/usr/bin/python3 - "$results" <<'PY'
import re, statistics, sys
rows = {}
for line in open(sys.argv[1]):
    m = re.match(r"(\S+) (\S+) open ([\d.]+) ms, open and 2 s ([\d.]+) ms", line)
    if m:
        rows.setdefault((m[1], m[2]), []).append((float(m[3]), float(m[4])))
print("\nmessage-thread CPU of the first editor open, ms: median (lowest-highest)")
print("%-6s %-30s %-30s %s" % ("format", "system's fonts", "1,024 more fonts", "ratio"))
for what, index in (("open", 0), ("open and 2 s", 1)):
    print(what)
    for fmt in ("VST3", "LV2"):
        cells, medians = [], []
        for kind in ("plain", "fonts"):
            values = [r[index] for r in rows.get((fmt, kind), [])]
            if not values:
                cells.append("-"); medians.append(None); continue
            med = statistics.median(values)
            medians.append(med)
            cells.append("%.1f (%.1f-%.1f)" % (med, min(values), max(values)))
        ratio = "%.2f" % (medians[1] / medians[0]) if None not in medians and medians[0] > 0 else "-"
        print("%-6s %-30s %-30s %s" % (fmt, cells[0], cells[1], ratio))
PY
