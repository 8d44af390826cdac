#!/usr/bin/env bash
# Captures the screenshots of the user manual (resources/help/img/) from the real studio under
# a virtual X server. Needs xvfb-run, xdotool and ImageMagick's import/convert.
#   scripts/capture_screenshots.sh [BUILD_DIR] [PROJECT.kivoplc] [OUT_DIR]
# PROJECT is the project shown in the tab screenshots; the first screenshot is the blank
# project the studio starts with.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
project=${2:-}
out=${3:-resources/help/img}
app="$build/app/kivo-plc-studio"
[ -x "$app" ] || { echo "no studio at $app" >&2; exit 1; }
mkdir -p "$out"

if [ -z "${KIVO_SHOT_INNER:-}" ]; then
  export KIVO_SHOT_INNER=1
  exec xvfb-run -a -s '-screen 0 1280x800x24' "$0" "$build" "$project" "$out"
fi

export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}

# Whatever ends the script (a failed upload under set -e, Ctrl+C), no studio or board is left
# running and no work folder stays behind.
children=()
work_dirs=()
cleanup() {
  for p in "${children[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${children[@]}"; do wait "$p" 2>/dev/null || true; done
  for d in "${work_dirs[@]}"; do rm -rf "$d"; done
}
trap cleanup EXIT

start() {
  "$app" "$@" >/dev/null 2>&1 &
  pid=$!
  children+=("$pid")
  win=$(xdotool search --sync --onlyvisible --name 'KIVO PLC Arduino Studio' | head -1)
  sleep 2.5
}
stop() { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }
shot() { import -window "$win" "$out/$1.png"; }
# Mouse positions are relative to the main window.
at() { xdotool mousemove --window "$win" "$1" "$2"; }
# The studio's own picture of one tab of PROJECT at 1280x800.
self_shot() {
  "$app" "$project" --screenshot "$out/$1.png" --tab "$2" --size 1280x800 >/dev/null 2>&1
}

start
shot ventana_principal
# Ayuda menu, last entry: the About dialog
at 497 16
xdotool click 1
sleep 0.6
xdotool key Up Return
about=$(xdotool search --sync --onlyvisible --name 'Acerca de KIVO PLC Arduino Studio' | head -1)
sleep 1
import -window "$about" "$out/acerca_de.png"
xdotool key Escape
stop

if [ -n "$project" ]; then
  self_shot ladder_demo 0
  self_shot structured_text 1
  self_shot tags 2
  self_shot adaptar_ino 5
  # The generated code, scrolled to the scan function rather than the embedded project image
  # at the top: "Ver → Código generado" is the first entry of that menu.
  start "$project"
  xdotool windowfocus --sync "$win" 2>/dev/null || true
  xdotool key --window "$win" alt+v
  sleep 0.6
  xdotool key Return
  sleep 0.8
  at 620 400
  for ((i = 0; i < 40; i++)); do xdotool click 5; done
  at 1270 790
  sleep 0.5
  shot codigo_generado
  stop
fi

# The hardware panel after F8 to a virtual Uno: the project with the board's port, and the
# studio's own picture, which waits for the upload to end.
vboard="$build/tools/vboard/kivo-vboard"
if [ -n "$project" ] && [ -x "$vboard" ]; then
  work=$(mktemp -d)
  work_dirs+=("$work")
  "$vboard" --name uno-planta >"$work/port" 2>/dev/null &
  vb=$!
  children+=("$vb")
  for ((i = 0; i < 100; i++)); do [ -s "$work/port" ] && break; sleep 0.1; done
  port=$(head -1 "$work/port")
  sed "s|\"port\": \"[^\"]*\"|\"port\": \"$port\"|" "$project" >"$work/planta.kivoplc"
  PATH="$build/tools/arduino-cli:$PATH" "$app" "$work/planta.kivoplc" --screenshot "$out/hardware.png" --tab 3 --size 1280x800 >/dev/null 2>&1 &
  pid=$!
  children+=("$pid")
  win=$(xdotool search --sync --onlyvisible --name 'KIVO PLC Arduino Studio' | head -1)
  sleep 0.3
  xdotool windowfocus --sync "$win" 2>/dev/null || true
  xdotool key F8
  wait "$pid" || true
  kill "$vb" 2>/dev/null || true
  wait "$vb" 2>/dev/null || true
  rm -rf "$work"
fi

# The online tab connected to a virtual Uno running the project, with the output forced. The
# studio grabs its own window (--delay leaves time to drive it), so no ImageMagick is needed.
vboard="$build/tools/vboard/kivo-vboard"
kivoplc="$build/cli/kivoplc"
if [ -n "$project" ] && [ -x "$vboard" ] && [ -x "$kivoplc" ]; then
  work=$(mktemp -d)
  work_dirs+=("$work")
  "$vboard" --name capture-online >"$work/port" 2>/dev/null &
  vb_pid=$!
  children+=("$vb_pid")
  for ((i = 0; i < 100; i++)); do [ -s "$work/port" ] && break; sleep 0.1; done
  port=$(head -1 "$work/port")
  if ! "$kivoplc" upload "$project" --port "$port" >/dev/null; then
    echo "online: the upload to the capture board failed; no online picture" >&2
    exit 1
  fi
  sed '0,/"port": *"[^"]*"/s||"port": "'"$port"'"|' "$project" >"$work/online.kivoplc"
  "$app" "$work/online.kivoplc" --screenshot "$out/online.png" --tab 4 --delay 11000 --size 1280x800 \
    >/dev/null 2>&1 &
  pid=$!
  children+=("$pid")
  win=$(xdotool search --sync --onlyvisible --name 'KIVO PLC Arduino Studio' | head -1)
  sleep 2.5
  xdotool windowfocus --sync "$win"
  xdotool key --window "$win" F5
  sleep 3
  at 774 168; xdotool click 1  # the online tab (the board dock is open beside it)
  sleep 0.8
  at 283 424; xdotool click 1  # the Y_LED row
  at 403 549; xdotool click 1  # FORCE 1
  sleep 0.8
  box=$(xdotool search --onlyvisible --name 'FORCE de salida' | head -1 || true)
  if [ -n "$box" ]; then
    xdotool windowfocus --sync "$box"
    xdotool key --window "$box" alt+s  # "&Sí" in Qt's Spanish buttons
  else
    echo "online: no FORCE confirmation appeared; the picture shows no forced row" >&2
  fi
  sleep 1.5
  at 283 446; xdotool click 1  # select another row, so the forced one shows its colour
  wait "$pid" || true
  kill "$vb_pid" 2>/dev/null || true
  wait "$vb_pid" 2>/dev/null || true
  rm -rf "$work"
fi
# The virtual board panel with a lamp lit and the canvas online: the panel's test drives the
# studio (toolbar button, F8, F5, the start button held) and saves both pictures at 1280x800.
tests="$build/tests/app/kivo_app_tests"
if [ -x "$tests" ]; then
  KIVO_SCREENSHOT_DIR="$(realpath "$out")" QT_QPA_PLATFORM=offscreen "$tests" \
    --gtest_filter='VirtualBoardPanelTest.ButtonsInThePanelDriveTheDemoAndTheLampFollows' \
    >/dev/null 2>&1 || echo "placa_virtual: the panel test failed; no pictures" >&2
fi
echo "screenshots in $out"
