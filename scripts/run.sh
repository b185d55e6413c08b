#!/usr/bin/env bash
# Installs what the build needs, builds the plug-in (no tests), installs the VST3 and LV2 into the user's plug-in
# folders and starts the Standalone app.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${NIMBRA_BUILD_DIR:-$root/build/release}"
artefacts="$build_dir/NimbraVeskMini_artefacts/Release"

bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNIMBRA_BUILD_TESTS=OFF
cmake --build "$build_dir" -j "$(nproc)" --target NimbraVeskMini_VST3 NimbraVeskMini_LV2 NimbraVeskMini_Standalone

mkdir -p "$HOME/.vst3" "$HOME/.lv2"
rm -rf "$HOME/.vst3/THE NIMBRA v1.5.vst3" "$HOME/.lv2/THE NIMBRA v1.5.lv2"
cp -r "$artefacts/VST3/THE NIMBRA v1.5.vst3" "$HOME/.vst3/"
cp -r "$artefacts/LV2/THE NIMBRA v1.5.lv2" "$HOME/.lv2/"
echo "Installed: $HOME/.vst3/THE NIMBRA v1.5.vst3 and $HOME/.lv2/THE NIMBRA v1.5.lv2"

app="$artefacts/Standalone/THE NIMBRA v1.5"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: not starting the Standalone app. The built plug-ins are in $artefacts"
  echo "(Standalone app: \"$app\")"
  exit 0
fi
exec "$app"
