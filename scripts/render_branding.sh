#!/usr/bin/env bash
# Renders the branding PNGs and the application icon from their SVG sources in
# resources/branding/src/. The outputs are committed; run this only after editing a source.
# Needs rsvg-convert (librsvg2-bin) and ImageMagick's convert.
set -euo pipefail
cd "$(dirname "$0")/.."
src=resources/branding/src
out=resources/branding

rsvg-convert "$src/splash_welcome.svg" -o "$out/splash_welcome.png"
rsvg-convert "$src/kivo_corporate_logo.svg" -o "$out/kivo_corporate_logo.png"
rsvg-convert "$src/header_brand.svg" -o "$out/header_brand.png"

cp "$src/app_icon.svg" resources/KIVO_PLC_Arduino_Studio.svg
rsvg-convert -w 256 -h 256 "$src/app_icon.svg" -o resources/KIVO_PLC_Arduino_Studio.png
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
sizes=(16 24 32 48 64 128 256)
for s in "${sizes[@]}"; do
  rsvg-convert -w "$s" -h "$s" "$src/app_icon.svg" -o "$tmp/icon_$s.png"
done
files=()
for s in "${sizes[@]}"; do files+=("$tmp/icon_$s.png"); done
convert "${files[@]}" resources/KIVO_PLC_Arduino_Studio.ico
echo "branding rendered"
