#!/usr/bin/env bash
# The LV2's editor in Ardour 7's GUI on desktops scaled the ways GTK users scale them: GDK_SCALE
# in Ardour's environment (which the editor's web-view process inherits), GDK_DPI_SCALE and the
# Xft.dpi resource. The page's window must have the size of the window it is embedded in (the
# editor's, 336 x 431), and the card must be drawn where the page puts it at that size: its outline
# and its logo in place (card-in-place.sh). (How the card's lettering looks on such desktops is
# compared with a plain desktop's in the Standalone and jalv.gtk3: ScaledDesktopTest.)
#   ardour-scaled-page-test.sh <LV2 bundle>
set -Eeuo pipefail
trap 'echo "ended by a failed step at line $LINENO: $BASH_COMMAND" >&2' ERR
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
bundle="$(realpath "$1")"
work="$(mktemp -d "${TMPDIR:-/tmp}/nimbra-ardour-scaled.XXXXXX")"
failed=0
trap '[ "$failed" = 1 ] || rm -rf "$work"' EXIT

# desktop NAME ENV...: one round in Ardour on such a desktop, and what its page showed.
desktop() {
  local name="$1"; shift
  if ! env "$@" NIMBRA_ARDOUR_PAGE_SHOTS="$work/$name" NIMBRA_ARDOUR_PAGE_CHECK="bash $here/card-in-place.sh" \
    bash "$root/scripts/ardour-editor-close.sh" LV2 1 "$bundle" >"$work/$name.log" 2>&1; then
    cat "$work/$name.log" >&2
    echo "FAIL ($name): Ardour's round failed" >&2
    failed=1
    return
  fi
  local seen; seen="$(cat "$work/$name/page-1.txt" 2>/dev/null || echo "no page")"
  if [ "$seen" != "page 336x431 in 336x431"$'\n'"check passed" ]; then
    echo "FAIL ($name): ${seen//$'\n'/, } ($work/$name/page-1.png)" >&2
    failed=1
    return
  fi
  echo "ok ($name): the page fills the editor and its card is in place"
}

desktop gdk-scale-2-xft-144 GDK_SCALE=2 NIMBRA_XFT_DPI=144
desktop gdk-scale-2-dpi-scale-half-xft-192 GDK_SCALE=2 GDK_DPI_SCALE=0.5 NIMBRA_XFT_DPI=192
[ "$failed" = 0 ] || { echo "pictures kept in $work" >&2; exit 1; }
