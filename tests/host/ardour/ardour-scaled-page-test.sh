#!/usr/bin/env bash
# The LV2's editor in Ardour 7's GUI on desktops scaled the ways GTK users scale them: GDK_SCALE
# in Ardour's environment (which the editor's web-view process inherits), GDK_DPI_SCALE and the
# Xft.dpi resource. The page's window must have the size of the window it is embedded in (the
# editor's, 336 x 431), and the card must look as it does on a plain desktop.
#   ardour-scaled-page-test.sh <LV2 bundle>
set -Eeuo pipefail
trap 'echo "ended by a failed step at line $LINENO: $BASH_COMMAND" >&2' ERR
root="$(cd "$(dirname "$0")/../../.." && pwd)"
bundle="$(realpath "$1")"
command -v compare >/dev/null || { echo "needs ImageMagick's compare (scripts/setup.sh installs it)" >&2; exit 2; }
work="$(mktemp -d "${TMPDIR:-/tmp}/nimbra-ardour-scaled.XXXXXX")"
failed=0
trap '[ "$failed" = 1 ] || rm -rf "$work"' EXIT

# desktop NAME ENV...: one round in Ardour on such a desktop; its page's picture in $work/NAME.
desktop() {
  local name="$1"; shift
  env "$@" NIMBRA_ARDOUR_PAGE_SHOTS="$work/$name" \
    bash "$root/scripts/ardour-editor-close.sh" LV2 1 "$bundle" >"$work/$name.log" 2>&1 ||
    { cat "$work/$name.log" >&2; echo "FAIL: Ardour's round on the $name desktop failed" >&2; failed=1; }
}

# Inside the card's rim, in the pixels of a 336 x 431 page: nothing of the animated background.
card=272x367+32+32
check() { # check NAME: its page against the plain desktop's
  local sizes="$work/$1/page-1.txt" shot="$work/$1/page-1.png"
  if [ ! -f "$shot" ] || [ "$(cat "$sizes" 2>/dev/null)" != "page 336x431 in 336x431" ]; then
    echo "FAIL ($1): the page's window is not the editor's 336 x 431: $(cat "$sizes" 2>/dev/null || echo no page)" >&2
    failed=1
    return
  fi
  local differing
  differing="$(compare -metric AE -fuzz 10% -extract "$card" "$work/plain/page-1.png" "$shot" null: 2>&1 || true)"
  if ! [ "$differing" -le 20 ] 2>/dev/null; then
    echo "FAIL ($1): $differing pixels of the card differ from the plain desktop's ($shot)" >&2
    failed=1
    return
  fi
  echo "ok ($1): the page fills the editor and its card matches the plain desktop's ($differing pixels differ)"
}

desktop plain
[ -f "$work/plain/page-1.png" ] || { echo "FAIL: no picture of the page on the plain desktop" >&2; failed=1; exit 1; }
desktop gdk-scale-2-xft-144 GDK_SCALE=2 NIMBRA_XFT_DPI=144
desktop gdk-scale-2-dpi-scale-half-xft-192 GDK_SCALE=2 GDK_DPI_SCALE=0.5 NIMBRA_XFT_DPI=192
check gdk-scale-2-xft-144
check gdk-scale-2-dpi-scale-half-xft-192
[ "$failed" = 0 ] || { echo "pictures kept in $work" >&2; exit 1; }
