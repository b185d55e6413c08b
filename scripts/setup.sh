#!/usr/bin/env bash
# Installs what building and running the plug-in needs on a fresh Debian 12 machine; with
# --tests, also what the tests and benchmarks need (scripts/test.sh asks for that).
#   scripts/setup.sh [--tests]
# Idempotent: packages already present are left alone.
set -euo pipefail

with_tests=0
case "${1:-}" in
  "") ;;
  --tests) with_tests=1 ;;
  *) echo "usage: $0 [--tests]" >&2; exit 2 ;;
esac

packages=(
  # the build: the framework, its system libraries, the web view, the saved-state reader
  cmake ninja-build g++ pkg-config ccache patch
  juce-modules-source
  libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxcomposite-dev
  libxcursor-dev libxext-dev libxinerama-dev libxrandr-dev libxrender-dev
  libgl-dev libcurl4-openssl-dev libgtk-3-dev libwebkit2gtk-4.1-dev
  libexpat1-dev
)

test_packages=(
  # unit tests and benchmarks; the test hosts' desktop (a virtual display, a window manager,
  # input, screenshots)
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
  # the page in a real browser; the page's fonts and artwork made again (by hand)
  chromium zip unzip fonts-inter python3-fonttools
)
[ "$with_tests" -eq 0 ] || packages+=("${test_packages[@]}")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# The page is built with Node.js and its packages from the npm registry.
command -v npm >/dev/null || missing+=(nodejs npm)

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
