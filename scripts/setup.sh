#!/usr/bin/env bash
# Installs everything the build and the tests need on a fresh Debian 12 machine.
# Idempotent: packages already present are left alone.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config ccache patch
  juce-modules-source
  libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxcomposite-dev
  libxcursor-dev libxext-dev libxinerama-dev libxrandr-dev libxrender-dev
  libgl-dev libcurl4-openssl-dev libgtk-3-dev libwebkit2gtk-4.1-dev
  libexpat1-dev  # the saved-state reader
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev lilv-utils xvfb xauth xdotool
  imagemagick x11-utils openbox
  # the LV2 bundle's Turtle checked against the LV2 specification; a real DAW (ardour7-lua, and
  # its GUI on a JACK dummy server: scripts/ardour-editor-close.sh); a real LV2 host's GUI
  sordi lv2-dev ardour jackd2 jalv
  # another LV2 host, driven through its scripting pipe (tests/host/audacity)
  audacity
  # an LV2 host other than JUCE's, built into a test: lilv
  liblilv-dev
  # the sanitizer and fuzz build: clang, its sanitizer and libFuzzer runtimes, llvm-symbolizer
  clang libclang-rt-14-dev llvm
  # the page
  chromium zip unzip fonts-inter python3-fonttools
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

command -v npm >/dev/null || missing+=(nodejs npm)

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
