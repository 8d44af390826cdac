#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the studio need.
# Idempotent: packages already installed are skipped; apt runs only when something is missing.
set -euo pipefail

PACKAGES=(
  # build
  build-essential cmake ninja-build pkg-config git
  # Qt 6
  qt6-base-dev qt6-base-dev-tools qt6-serialport-dev qt6-svg-dev libqt6svgwidgets6 libgl-dev
  qt6-qpa-plugins fonts-dejavu-core
  # Qt's own dialog texts in Spanish (qtbase_es.qm)
  qt6-translations-l10n
  # libraries
  rapidjson-dev zlib1g-dev
  # the trend panel's plots (QCustomPlot for Qt 6)
  libqcustomplot-dev libqcustomplot2.1-qt6
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # PLCopen XML export checked against the TC6 schema (xmllint); the printed program read back
  # and rendered by the tests (pdftotext, pdfinfo, pdftoppm)
  libxml2-utils poppler-utils
  # AVR toolchain behind the arduino-cli stand-in
  arduino-builder arduino-core-avr gcc-avr avr-libc avrdude
  # virtual board
  libsimavr-dev libsimavrparts1 libelf-dev
  # Modbus clients the Modbus tests talk to the virtual board with
  mbpoll python3-pymodbus
  # running the studio headless, screenshots
  xvfb xauth xdotool imagemagick
  # rendering the branding images from their SVG sources (scripts/render_branding.sh)
  librsvg2-bin
  # fuzzing and sanitizers
  clang-14 libclang-rt-14-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#PACKAGES[@]} packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
