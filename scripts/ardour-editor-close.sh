#!/usr/bin/env bash
# Opens the plug-in's editor in Ardour 7's GUI, clicks the page and closes the editor's window with
# the window manager's close button, again and again, as a user would; counts the closes Ardour
# survives. Ardour 7.3 ends its whole process on any X error raised in it, so this is where an X
# error of the editor (or of JUCE under it) shows. When Ardour dies it is started again for the
# next round. Runs on a display of its own (Xvfb + openbox) with a JACK dummy server and a
# temporary home.
#   bash scripts/ardour-editor-close.sh <VST3|LV2> [rounds, default 20] [bundle]
# With NIMBRA_ARDOUR_FRESH=1 every round runs in an Ardour of its own (the editor is then made
# anew each time: Ardour 7.3 only hides a closed VST3 editor and shows the same one again).
# NIMBRA_XFT_DPI=<dpi> gives the display that font resolution (as a desktop's Xft.dpi), and
# NIMBRA_ARDOUR_PAGE_SHOTS=<folder> keeps a picture of the page and its window's size each round
# (see keep_page_picture).
# Prints one line per round and "survived S of N closes"; exits 1 when Ardour died at least once.
set -Eeuo pipefail
# A step that fails ends the script: say which.
trap 'echo "ended by a failed step at line $LINENO: $BASH_COMMAND" >&2' ERR
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${NIMBRA_BUILD_DIR:-$root/build/release}"
format="${1:-}"
rounds="${2:-20}"
artefacts="$build_dir/NimbraVeskMini_artefacts/Release"
case "$format" in
  VST3) bundle="${3:-$artefacts/VST3/THE NIMBRA v1.5.vst3}" ;;
  LV2) bundle="${3:-$artefacts/LV2/THE NIMBRA v1.5.lv2}" ;;
  *) echo "usage: $0 <VST3|LV2> [rounds] [bundle]" >&2; exit 2 ;;
esac
bundle="$(realpath "$bundle")"

for tool in ardour ardour7-lua jackd Xvfb openbox xdotool xprop xwininfo; do
  command -v "$tool" >/dev/null || { echo "needs $tool (scripts/setup.sh --tests installs it)" >&2; exit 2; }
done
[ -e "$bundle" ] || { echo "no bundle at $bundle: build first (scripts/build.sh)" >&2; exit 2; }

work="$(mktemp -d "${TMPDIR:-/tmp}/nimbra-ardour-gui.XXXXXX")"
pids_to_end=()
ardour_pid=""
# wait_for, find_windows, and end_process, which kills what has not ended within 10 seconds (jackd
# now and then hangs in its shutdown, joining a thread that waits for a client that is gone).
source "$root/tests/host/support/host-driving.sh"
cleanup() {
  [ -z "$ardour_pid" ] || end_process "$ardour_pid"
  [ -z "${jack_pid:-}" ] || end_process "$jack_pid"
  for ((i = ${#pids_to_end[@]} - 1; i >= 0; i--)); do
    end_process "${pids_to_end[$i]}"
  done
  [ -n "${NIMBRA_KEEP_WORK:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

# Everything Ardour and the plug-in write goes into the temporary home.
export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache" XDG_DATA_HOME="$HOME/.local/share"
mkdir -p "$HOME/.config/ardour7"
case "$format" in
  VST3)
    # Ardour lists a VST3 only from its scan cache, which counts only when newer than the bundle.
    mkdir -p "$HOME/.vst3"
    cp -a "$bundle" "$HOME/.vst3/"
    LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 300 /usr/lib/ardour7/ardour-vst3-scanner -q \
      "$HOME/.vst3/$(basename "$bundle")" >/dev/null
    ;;
  LV2) export LV2_PATH="$(dirname "$bundle")" ;;
esac

# A session with one track and the plug-in on it, made by the headless session tool (which now
# and then does not list a plug-in that it lists on the next run).
made=""
for attempt in 1 2 3; do
  rm -rf "$work/session"
  if timeout 300 ardour7-lua "$root/tests/host/ardour/session-roundtrip.lua" "$format" "$work/session" create \
    >"$work/session-create.log" 2>&1; then
    made=1
    break
  fi
done
[ -n "$made" ] || { cat "$work/session-create.log" >&2; echo "no session with the plug-in after 3 attempts" >&2; exit 2; }
session="$work/session/roundtrip.ardour"
# Made on the tool's dummy backend: without the hint Ardour does not ask about the devices.
sed -i '/<EngineHints /d' "$session"
# Every Ardour starts from this copy: one that ended abruptly leaves state behind that makes the
# next one ask about recovering the session.
cp -a "$work/session" "$work/session.made"

# Ardour's first-run questions answered: been here before, JACK (already running) as the audio
# system, no locked-memory warning, the mixer shown first in a window of a fixed size.
touch "$HOME/.config/ardour7/.a7"
cat >"$HOME/.config/ardour7/config" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="try-autostart-engine" value="1"/>
  </Config>
  <Extra>
    <AudioMIDISetup>
      <EngineStates>
        <State backend="JACK" driver="" device="" input-device="" output-device="" sample-rate="48000" buffer-size="512" n-periods="0" input-latency="0" output-latency="0" lm-input="" lm-output="" active="1" use-buffered-io="0" midi-option="" lru="1">
          <MIDIDevices/>
        </State>
      </EngineStates>
    </AudioMIDISetup>
  </Extra>
</Ardour>
EOF
cat >"$HOME/.config/ardour7/instant.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<instant>
  <no-memory-warning/>
  <Main x="0" y="0" w="1200" h="900" current-tab="mixer"/>
</instant>
EOF

# A display nobody uses, a window manager, and a JACK server without sound hardware.
display=""
for n in $(seq 150 249); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=$n; break; fi
done
[ -n "$display" ] || { echo "no free display" >&2; exit 2; }
export DISPLAY=":$display"
Xvfb "$DISPLAY" -screen 0 1280x1024x24 -nolisten tcp -noreset >/dev/null 2>&1 &
pids_to_end+=($!)
wait_for 30 test -e "/tmp/.X11-unix/X$display" || { echo "Xvfb did not start" >&2; exit 2; }
openbox >/dev/null 2>&1 &
pids_to_end+=($!)
# A desktop's font resolution (the Xft.dpi resource), where one is asked for.
[ -z "${NIMBRA_XFT_DPI:-}" ] || xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "Xft.dpi:	$NIMBRA_XFT_DPI
"
export JACK_NO_START_SERVER=1
jack_pid=""
jack_count=0

# A fresh JACK server, under a name of its own, for every Ardour: one that lost Ardour to a crash
# does not take it back, and a killed one may leave its name taken for a while.
start_jack() {
  [ -z "$jack_pid" ] || end_process "$jack_pid"
  jack_count=$((jack_count + 1))
  export JACK_DEFAULT_SERVER="nimbra-gui-$$-$jack_count"
  # Not real-time, and a client may take 30 s to answer: on a busy machine JACK would otherwise
  # drop Ardour after half a second and Ardour would stop at a modal "error communicating with
  # the audio hardware".
  jackd --no-realtime --timeout 30000 -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 1024 >>"$work/jack.log" 2>&1 &
  jack_pid=$!
  timeout 120 jack_wait -s "$JACK_DEFAULT_SERVER" -w >/dev/null 2>&1 \
    || echo "the JACK server $JACK_DEFAULT_SERVER was not ready within 2 minutes" >&2
}

# Ardour marks a session with changes not yet saved with a "*" before its name.
main_window() { find_windows --name "^\\*?roundtrip - Ardour\$" | head -1 || true; }
editor_window() { find_windows --onlyvisible --name "THE NIMBRA v1\.5 \(by" | head -1 || true; }
# The names of the windows on the screen, for messages.
window_names() {
  local w names=""
  for w in $(find_windows --onlyvisible --name .); do
    names+="$(xdotool getwindowname "$w" 2>/dev/null || true)|"
  done
  printf '%s' "$names"
}
has_main_window() { [ -n "$(main_window)" ]; }
has_editor_window() { [ -n "$(editor_window)" ]; }
editor_gone_or_ardour_gone() { [ -z "$(editor_window)" ] || ! kill -0 "$ardour_pid" 2>/dev/null; }

# absolute_geometry WINDOW: sets AX, AY, AW, AH to where the window is on the screen.
absolute_geometry() {
  local info; info="$(xwininfo -id "$1" 2>/dev/null || true)"
  AX="$(sed -n 's/.*Absolute upper-left X: *\(-*[0-9]*\).*/\1/p' <<<"$info")"
  AY="$(sed -n 's/.*Absolute upper-left Y: *\(-*[0-9]*\).*/\1/p' <<<"$info")"
  AW="$(sed -n 's/.*Width: *\([0-9]*\).*/\1/p' <<<"$info")"
  AH="$(sed -n 's/.*Height: *\([0-9]*\).*/\1/p' <<<"$info")"
}

ardour_ended() { ! kill -0 "$ardour_pid" 2>/dev/null; }
main_window_or_ardour_ended() { has_main_window || ardour_ended; }

# Ardour 7.3 now and then ends while it starts, before it shows a window (seen on a busy
# machine, with and without the plug-in): that start is made again, up to three times.
start_ardour() {
  local attempt
  for attempt in 1 2 3; do
    rm -rf "$work/session"
    cp -a "$work/session.made" "$work/session"
    start_jack
    sleep 1
    ardour -n -a "$session" >>"$work/ardour.log" 2>&1 &
    ardour_pid=$!
    wait_for 300 main_window_or_ardour_ended || true
    has_main_window && break
    if ardour_ended; then
      echo "Ardour ended while it started (attempt $attempt)" >&2
    else
      # Still starting, or stopped at a dialog: say what is on the screen, then start afresh.
      echo "Ardour showed no window named after the session within 5 minutes (attempt $attempt); its windows:" \
        "$(window_names)" >&2
      tail -n 15 "$work/ardour.log" >&2 || true
      kill -9 "$ardour_pid" 2>/dev/null || true
    fi
    wait "$ardour_pid" 2>/dev/null || true
  done
  if ! has_main_window; then
    echo "Ardour's session window is not there after three starts (Ardour $(ardour_ended && echo ended || echo running));" \
      "the windows: $(window_names)" >&2
    tail -n 15 "$work/ardour.log" >&2 || true
    return 1
  fi
  sleep 3
  # The mixer, where the track's strip lists the plug-in.
  timeout 60 xdotool windowactivate --sync "$(main_window)" key alt+m
  sleep 3
}

# The plug-in's entry in the track's mixer strip (the first processor of the strip on the left of
# Ardour 7.3's mixer, at the window size above), double-clicked; true once the editor's window
# is there and still there two seconds later (a busy machine once showed it and took it down
# again at once), with its id in `w`.
open_editor() {
  local attempt
  for attempt in 1 2 3 4 5 6; do
    absolute_geometry "$(main_window)"
    xdotool mousemove $((AX + PLUGIN_X)) $((AY + PLUGIN_Y)) sleep 0.3 click --repeat 2 --delay 80 1
    if wait_for 30 has_editor_window; then
      sleep 2
      w="$(editor_window)"
      [ -n "$w" ] && return 0
      echo "the editor's window went away again right after it showed (attempt $attempt)" >&2
    fi
    kill -0 "$ardour_pid" 2>/dev/null || return 1
  done
  return 1
}

# The page's window (the web-view process's, inside the editor's), or nothing yet.
page_window() {
  xwininfo -tree -id "$1" 2>/dev/null | sed -n 's/^ *\(0x[0-9a-f]*\) "nimbra-webview-host".*/\1/p' | tail -1 || true
}

# keep_page_picture PAGE PREFIX: writes the sizes of the page's window and of the window it is
# embedded in to PREFIX.txt ("page WxH in WxH"), and a picture of the page to PREFIX.png. With a
# check (NIMBRA_ARDOUR_PAGE_CHECK, a command given the picture's path), pictures are taken until
# one passes it, for two minutes at most (the page draws its images and fonts as they arrive), and
# a last line of PREFIX.txt says "check passed" or "check failed".
keep_page_picture() {
  mkdir -p "$(dirname "$2")"
  local holder; holder="$(xwininfo -children -id "$1" 2>/dev/null | sed -n 's/^ *Parent window id: *\(0x[0-9a-f]*\).*/\1/p')"
  absolute_geometry "$1"; local page_size="${AW}x${AH}"
  absolute_geometry "$holder"
  echo "page $page_size in ${AW}x${AH}" >"$2.txt"
  picture_passes() { import -window "$1" "$2.png" 2>/dev/null && $NIMBRA_ARDOUR_PAGE_CHECK "$2.png"; }
  if [ -z "${NIMBRA_ARDOUR_PAGE_CHECK:-}" ]; then
    import -window "$1" "$2.png" 2>/dev/null || true
  elif wait_for 120 picture_passes "$1" "$2"; then
    echo "check passed" >>"$2.txt"
  else
    echo "check failed" >>"$2.txt"
  fi
}

# The window manager's close button: openbox draws it at the right end of the title bar.
close_with_window_manager() {
  absolute_geometry "$1"
  local top; top="$(xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.*= *[0-9]*, *[0-9]*, *\([0-9]*\),.*/\1/p' || true)"
  xdotool mousemove $((AX + AW - 10)) $((AY - ${top:-20} / 2)) sleep 0.2 click 1
}

PLUGIN_X="${NIMBRA_ARDOUR_PLUGIN_X:-340}"
PLUGIN_Y="${NIMBRA_ARDOUR_PLUGIN_Y:-212}"

survived=0
restarts=0
for ((round = 1; round <= rounds; round++)); do
  if [ -z "$ardour_pid" ] || ! kill -0 "$ardour_pid" 2>/dev/null; then
    start_ardour || { echo "round $round: Ardour showed no window named after the session in three starts" >&2; exit 2; }
  fi
  opened=1
  open_editor || opened=0
  if [ "$opened" = 0 ] && [ "$restarts" -lt 2 ] && kill -0 "$ardour_pid" 2>/dev/null; then
    # On a fully busy machine Ardour has lost its JACK server now and then, and then answers
    # the double-click with "an error communicating with the audio hardware" instead of the
    # editor: that is the test's sound system, not the plug-in. Ardour and JACK start afresh
    # (twice at most) and the round is played again.
    restarts=$((restarts + 1))
    shot="${TMPDIR:-/tmp}/nimbra-ardour-gui-no-editor-$restarts.png"
    import -window root "$shot" 2>/dev/null || true
    echo "round $round: no editor window after double-clicking; Ardour and JACK start again (the screen: $shot)" >&2
    tail -n 8 "$work/ardour.log" "$work/jack.log" >&2 2>/dev/null || true
    kill -9 "$ardour_pid" 2>/dev/null || true
    wait "$ardour_pid" 2>/dev/null || true
    ardour_pid=""
    round=$((round - 1))
    continue
  fi
  if [ "$opened" = 0 ]; then
    shot="${TMPDIR:-/tmp}/nimbra-ardour-gui-no-editor.png"
    import -window root "$shot" 2>/dev/null || true
    echo "round $round: the editor's window did not appear within 3 minutes of double-clicking the plug-in in the mixer (the screen: $shot)" >&2
    exit 2
  fi
  # Click the page (its title) once it is inside the editor's window, then close the window.
  has_page() { [ -n "$(page_window "$w")" ]; }
  wait_for 120 has_page || echo "round $round: no page in the editor" >&2
  page="$(page_window "$w")"
  [ -z "$page" ] || [ -z "${NIMBRA_ARDOUR_PAGE_SHOTS:-}" ] || keep_page_picture "$page" "$NIMBRA_ARDOUR_PAGE_SHOTS/page-$round"
  if [ -n "$page" ]; then
    absolute_geometry "$page"
    xdotool mousemove $((AX + AW / 2)) $((AY + AH / 8)) sleep 0.3 click 1 sleep 0.5
  fi
  close_with_window_manager "$w"
  # Gone, or Ardour gone.
  wait_for 60 editor_gone_or_ardour_gone || true
  sleep 2
  if kill -0 "$ardour_pid" 2>/dev/null; then
    survived=$((survived + 1))
    echo "round $round: Ardour alive"
    if [ -n "${NIMBRA_ARDOUR_FRESH:-}" ]; then
      kill -9 "$ardour_pid" 2>/dev/null || true
      wait "$ardour_pid" 2>/dev/null || true
      ardour_pid=""
    fi
  else
    wait "$ardour_pid" 2>/dev/null || true
    ardour_pid=""
    echo "round $round: Ardour ended ($(grep -m1 -o 'X Window System error.*\|BadWindow.*' "$work/ardour.log" | tail -1))"
  fi
done

echo "$format: survived $survived of $rounds closes"
[ "$survived" -eq "$rounds" ]
