#!/usr/bin/env bash
# Measures what the Standalone's editor costs with no audio: CPU while the window is shown, CPU
# while it is minimised, and how soon the animated background moves again after restoring.
# It runs the built app on a display of its own (Xvfb) under openbox, with a temporary home.
#   bash scripts/editor-cpu.sh [seconds per measurement, default 10] [app]
# CPU is in % of one core, from utime + stime in /proc over the interval: "page" sums the processes
# that show the page (the web-view process and WebKit's network and page processes, all under the
# app), "app itself" is the app's own process (audio engine, editor, timers).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${NIMBRA_BUILD_DIR:-$root/build/release}"
seconds="${1:-10}"
app="${2:-$build_dir/NimbraVeskMini_artefacts/Release/Standalone/THE NIMBRA v1.5}"

for tool in Xvfb openbox xdotool import xwininfo; do
  command -v "$tool" >/dev/null || { echo "needs $tool (scripts/setup.sh --tests installs it)" >&2; exit 1; }
done
[ -x "$app" ] || { echo "no app at $app: build first (scripts/build.sh)" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/nimbra-editor-cpu.XXXXXX")"
pids_to_end=()
cleanup() {
  for ((i = ${#pids_to_end[@]} - 1; i >= 0; i--)); do
    kill "${pids_to_end[$i]}" 2>/dev/null || true
    wait "${pids_to_end[$i]}" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# A display nobody uses.
display=""
for n in $(seq 90 199); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=$n; break; fi
done
[ -n "$display" ] || { echo "no free display" >&2; exit 1; }
export DISPLAY=":$display"
Xvfb "$DISPLAY" -screen 0 1280x1024x24 -nolisten tcp -noreset >/dev/null 2>&1 &
pids_to_end+=($!)
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
openbox >/dev/null 2>&1 &
pids_to_end+=($!)
sleep 1

trace="$work/trace"
mkdir -p "$work/home"
HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" NIMBRA_WEBVIEW_TRACE="$trace" "$app" >/dev/null 2>&1 &
app_pid=$!
pids_to_end+=($app_pid)

wait_for() { # wait_for SECONDS COMMAND...: polls until the command succeeds
  local end=$((SECONDS + $1)); shift
  until "$@"; do [ $SECONDS -lt $end ] || return 1; sleep 0.1; done
}
wait_for 60 grep -q '"setDesignSize"' "$trace" 2>/dev/null || { echo "the page did not start" >&2; exit 1; }
sleep 3 # let the page settle into its frame loop

window="$(xdotool search --pid "$app_pid" | head -1)"

tree() { # the process and everything under it
  local p; echo "$1"
  for p in $(pgrep -P "$1"); do tree "$p"; done
}
ticks() { # summed utime + stime of the given processes
  local p sum=0 t
  for p in "$@"; do
    t=$(awk '{ sub(/.*\) /, ""); print $12 + $13 }' "/proc/$p/stat" 2>/dev/null || echo 0)
    sum=$((sum + t))
  done
  echo $sum
}
cpu() { # cpu LABEL: % of one core over $seconds, for the page's processes and for the app itself
  local page before after app_before app_after
  page=($(tree "$app_pid" | tail -n +2))
  before=$(ticks "${page[@]}")
  app_before=$(ticks "$app_pid")
  sleep "$seconds"
  after=$(ticks "${page[@]}")
  app_after=$(ticks "$app_pid")
  awk -v d=$((after - before)) -v a=$((app_after - app_before)) -v hz="$(getconf CLK_TCK)" -v s="$seconds" \
    -v l="$1" -v n=${#page[@]} 'BEGIN {
      printf "%-10s page %6.1f%% of one core (%d processes), app itself %5.1f%% (%d s)\n",
             l, 100 * d / hz / s, n, 100 * a / hz / s, s }'
}
# A strip of the page's left margin, where only the animated background changes.
background() { import -window "$window" -crop 14x360+5+100 rgb:- 2>/dev/null | md5sum; }

cpu shown

xdotool windowminimize "$window"
wait_for 10 grep -q "visibility hidden" "$trace" || echo "note: the page was not told it is hidden"
sleep 1
cpu minimised

start=$(date +%s%N)
xdotool windowactivate "$window" 2>/dev/null || xdotool windowmap "$window"
wait_for 10 sh -c "xwininfo -id $window | grep -q IsViewable"
first="$(background)"
moved=""
end=$((SECONDS + 10))
while [ $SECONDS -lt $end ]; do
  if [ "$(background)" != "$first" ]; then moved=$(date +%s%N); break; fi
done
if [ -n "$moved" ]; then
  echo "restored   background moves again $(((moved - start) / 1000000)) ms after the restore"
else
  echo "restored   background did not move within 10 s"
fi
cpu shown
