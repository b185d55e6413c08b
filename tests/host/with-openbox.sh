#!/usr/bin/env bash
# Runs a command on an X display of its own (Xvfb) with the openbox window manager running, then
# ends both. The display number is one Xvfb finds free.
#   with-openbox.sh COMMAND [ARGS...]
set -u
for tool in Xvfb openbox xprop; do
  command -v "$tool" >/dev/null || { echo "with-openbox: $tool not found (scripts/setup.sh --tests installs it)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/with-openbox.XXXXXX")
xvfb=0
openbox=0
cleanup() {
  [ "$openbox" -gt 0 ] && kill "$openbox" 2>/dev/null && wait "$openbox" 2>/dev/null
  [ "$xvfb" -gt 0 ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Each wait below allows two minutes: a busy machine starts these slowly.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 2400); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb" 2>/dev/null || break
  sleep 0.05
done
[ -s "$work/display" ] || { echo "with-openbox: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"

mkdir -p "$work/home"
HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" openbox >"$work/openbox.log" 2>&1 &
openbox=$!
for _ in $(seq 2400); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
  sleep 0.05
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" ||
  { echo "with-openbox: openbox did not start" >&2; cat "$work/openbox.log" >&2; exit 1; }

echo "with-openbox: display $DISPLAY, openbox running"
"$@"
