#!/usr/bin/env bash
# The built LV2 in Audacity 3.2 (Debian's), driven as a user scripting it would, with a temporary
# home. Runs on the display it is given (tests/host/with-openbox.sh makes one with openbox):
#   1. Audacity scans the plug-in's folder: the plug-in is registered valid and enabled, and no
#      "Incompatible plugin(s) found" dialog comes (Audacity 3.2 hands the block lengths over as
#      8-byte integers typed atom:Int).
#   2. Through its scripting pipe (mod-script-pipe, enabled in the temporary home's audacity.cfg):
#      the effect is listed; a stereo track gets a generated tone, which is exported; the effect
#      is applied with its own settings and the result exported as well. The plug-in's output for
#      the same input in JUCE's hosting (render_compare) must equal Audacity's to float precision.
#   3. The effect's dialog opens (from a key shortcut the config gives it, as the menu would) and
#      closes with the window manager's close; Audacity goes on running.
#   audacity-lv2-test.sh <LV2 bundle> <render_compare binary>
# Audacity's scripting pipes have fixed names per user (/tmp/audacity_script_pipe.*.<uid>): one
# Audacity at a time (ctest's "audacity" resource lock).
set -Eeuo pipefail
trap 'echo "ended by a failed step at line $LINENO: $BASH_COMMAND" >&2' ERR
here="$(cd "$(dirname "$0")" && pwd)"
bundle="$(realpath "$1")"
render_compare="$(realpath "$2")"
uri="https://mireltarn.example/plugins/nimbra-vesk-mini"
effect_id="TheNimbraV1.5"    # Audacity's scripting name for the effect
effect_name="THE NIMBRA v1.5" # and its title
# Audacity 3.2 runs an LV2 effect in blocks of its "Buffer Size" setting (8192 frames unless
# changed), after telling it 1048576 frames as the longest block, at the project's rate.
audacity_block=8192
audacity_longest_block=1048576

for tool in audacity xdotool xwininfo xprop import /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "needs $tool (scripts/setup.sh --tests installs it)" >&2; exit 2; }
done
[ -n "${DISPLAY:-}" ] || { echo "needs a display (run it through tests/host/with-openbox.sh)" >&2; exit 2; }
module=/usr/lib/audacity/modules/mod-script-pipe.so
[ -f "$module" ] || { echo "no $module (Debian's audacity package ships it)" >&2; exit 2; }

work="$(mktemp -d "${TMPDIR:-/tmp}/nimbra-audacity.XXXXXX")"
audacity_pid=""
source "$here/../support/host-driving.sh"
cleanup() {
  # Audacity asks whether to save the project and waits for an answer nobody gives.
  [ -z "$audacity_pid" ] || end_process "$audacity_pid" 120
  [ -n "${NIMBRA_KEEP_WORK:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

main_window() { find_windows --onlyvisible --name '^Audacity$' | head -1 || true; }
has_main_window() { [ -n "$(main_window)" ]; }
effect_dialog() { find_windows --onlyvisible --name "^${effect_name//./\\.}\$" | head -1 || true; }
has_effect_dialog() { [ -n "$(effect_dialog)" ]; }
incompatible_dialog() { find_windows --onlyvisible --name '^New Plugins$' | head -1 || true; }
has_incompatible_dialog() { [ -n "$(incompatible_dialog)" ]; }
audacity_ended() { ! kill -0 "$audacity_pid" 2>/dev/null; }
screenshot() { import -window root "$work/$1.png" 2>/dev/null || true; echo "the screen: $work/$1.png (kept)" >&2; }
# click_close_button WINDOW: the window manager's close button, at the right end of openbox's
# title bar, clicked as a user would.
click_close_button() {
  local geometry x y w top
  geometry="$(xwininfo -id "$1")" || return 0
  x="$(sed -n 's/.*Absolute upper-left X: *\(-*[0-9]*\).*/\1/p' <<<"$geometry")"
  y="$(sed -n 's/.*Absolute upper-left Y: *\(-*[0-9]*\).*/\1/p' <<<"$geometry")"
  w="$(sed -n 's/.*Width: *\([0-9]*\).*/\1/p' <<<"$geometry")"
  top="$(xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.*= *[0-9]*, *[0-9]*, *\([0-9]*\),.*/\1/p' || true)"
  xdotool mousemove $((x + w - 10)) $((y - ${top:-20} / 2)) sleep 0.2 click 1
}
fail() {
  echo "FAIL: $*" >&2
  export NIMBRA_KEEP_WORK=1
  exit 1
}

# Everything Audacity and the plug-in write goes into the temporary home.
export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache" XDG_DATA_HOME="$HOME/.local/share"
export LV2_PATH="$(dirname "$bundle")"
config="$XDG_CONFIG_HOME/audacity/audacity.cfg"
registry="$XDG_CONFIG_HOME/audacity/pluginregistry.cfg"
mkdir -p "$(dirname "$config")" "$work/projects"

# Audacity counts a module as the user's choice only for the file it was chosen for (its path and
# modification time, in local time). The effect gets a key shortcut: its command name holds the
# plug-in's URI, whose slashes the config reads as groups.
module_time="$(date -d "@$(stat -c %Y "$module")" +%Y-%m-%dT%H:%M:%S)"
cat >"$config" <<EOF
PrefsVersion=1.1.1r1
[Version]
Major=3
Minor=2
Micro=4
[GUI]
ShowSplashScreen=0
[Directories]
TempDir=$work/projects
[AudioFiles]
ShowId3Dialog=0
[FileFormats]
ExportFormat_SF1=65542
[FileFormats/ExportFormat_SF1_Type]
WAV_10000=6
[Module]
mod-script-pipe=0
[ModulePath]
mod-script-pipe=$module
[ModuleDateTime]
mod-script-pipe=$module_time
[NewKeys/Effect_LV2_Mirel Tarn_THE NIMBRA v1.5_https:/mireltarn.example/plugins]
nimbra-vesk-mini=Ctrl+Shift+F11
EOF

start_audacity() {
  audacity >>"$work/audacity.log" 2>&1 &
  audacity_pid=$!
  wait_for 300 has_main_window || {
    screenshot no-audacity
    fail "Audacity showed no window within 5 minutes (it $(audacity_ended && echo ended || echo runs))"
  }
}

# 1. The scan, with the scripting module off: Audacity checks new plug-ins in processes of its
# own, which load the enabled modules too, and one of those takes the pipes' names over. Every
# plug-in it checked lands in its registry, the ones it refuses marked not valid; its "Incompatible
# plugin(s) found" dialog lists those of all plug-ins on the machine, so only this plug-in's own
# entry tells whether it was taken in.
start_audacity
registered() { grep -qxF "Path=$uri" "$registry" 2>/dev/null; }
wait_for 300 registered || {
  screenshot scan
  fail "Audacity did not take the plug-in in: it is not in its registry$( [ -n "$(incompatible_dialog)" ] && echo ', and it says "Incompatible plugin(s) found"')"
}
entry="$(sed -n "\\|^Path=$uri\$|,/^\\[/p" "$registry")"
grep -qx "Valid=1" <<<"$entry" && grep -qx "Enabled=1" <<<"$entry" || {
  screenshot scan
  fail "Audacity refused the plug-in: its registry lists it as not valid or not enabled: $entry"
}
echo "ok: Audacity registered the plug-in, valid and enabled"
# Other plug-ins on the machine that Audacity refuses are none of this test's business: the
# dialog that lists them, whenever it comes, is closed (as "Continue" would) before Audacity is
# asked again to quit.
quit_sent=0
quit_audacity() {
  if has_incompatible_dialog; then
    echo "note: Audacity refused other plug-ins on this machine ($(grep -c -x "Valid=0" "$registry") in its registry)"
    click_close_button "$(incompatible_dialog)"
    quit_sent=0
  elif [ "$quit_sent" -eq 0 ] && has_main_window; then
    xdotool windowactivate --sync "$(main_window)" key ctrl+q 2>/dev/null || true
    quit_sent=1
  fi
  audacity_ended
}
wait_for 120 quit_audacity || { screenshot no-quit; fail "Audacity did not quit"; }
wait "$audacity_pid" 2>/dev/null || true
audacity_pid=""

# 2. Scripted, with the module on.
sed -i 's/^mod-script-pipe=0$/mod-script-pipe=1/' "$config"
start_audacity
pipe() { /usr/bin/python3 "$here/audacity-pipe.py" --ceiling 300 "$@"; }

commands="$(pipe "GetInfo: Type=Commands Format=Brief")" || fail "Audacity did not list its commands: $commands"
grep -qF "\"$effect_id\" \"$effect_name\"" <<<"$commands" || fail "the effect is not among Audacity's commands"
echo "ok: the effect is listed as $effect_id"

# A stereo track two seconds long: blocks of the buffer size and a shorter last one.
tone="$work/tone.wav" rendered="$work/rendered.wav"
pipe "NewStereoTrack:" "SelectTracks: Track=0 TrackCount=1 Mode=Set" "Select: Start=0 End=2 Mode=Set" \
  "Tone: Frequency=440 Amplitude=0.9 Waveform=Sine" "Export2: Filename=$tone NumChannels=2" \
  "$effect_id:" "Export2: Filename=$rendered NumChannels=2" >"$work/pipe.log" ||
  fail "a scripted step failed: $(tail -n 5 "$work/pipe.log")"
echo "ok: Audacity applied the effect to its tone ($(grep -o "prepared [^,]*" "$HOME/.config/Mirel Tarn/THE NIMBRA/diagnostics.log" | tail -1))"

"$render_compare" "$tone" "$rendered" --block "$audacity_block" --prepared "$audacity_longest_block" ||
  fail "Audacity's rendering differs from JUCE's hosting of the same plug-in"

# 3. The effect's dialog, as the Effect menu opens it.
xdotool windowactivate --sync "$(main_window)" key ctrl+shift+F11
wait_for 120 has_effect_dialog || { screenshot no-dialog; fail "the effect's dialog did not open"; }
dialog="$(effect_dialog)"
sleep 2
if xwininfo -tree -id "$dialog" 2>/dev/null | grep -q '"nimbra-webview-host"'; then
  echo "ok: the dialog shows the plug-in's page"
else
  # Audacity 3.2.4 as Debian builds it points suil at an empty folder for its modules, so it
  # cannot embed any plug-in's X11 editor and shows its own controls instead.
  echo "note: the dialog shows Audacity's own controls, not the plug-in's editor"
fi
click_close_button "$dialog"
dialog_gone() { ! has_effect_dialog; }
wait_for 120 dialog_gone || { screenshot dialog-stays; fail "the effect's dialog did not close"; }
sleep 2
audacity_ended && fail "Audacity ended when the dialog closed"
pipe "GetInfo: Type=Tracks" >/dev/null || fail "Audacity stopped answering after the dialog closed"
echo "ok: the effect's dialog opened and closed, and Audacity runs on"
