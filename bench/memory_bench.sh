#!/usr/bin/env bash
# The board-memory benchmark: generates the benchmark and demonstration sketches, compiles
# them for arduino:avr:uno with the arduino-cli found by the studio (a real one on PATH, else
# the stand-in of the build tree) and prints flash and SRAM figures. Fails when the benchmark
# project leaves less than 25% of the Uno's SRAM free or does not fit the flash.
#
# Usage: bench/memory_bench.sh [BUILD_DIR]   (default: build)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${1:-$root/build}
cmake --build "$build" --target kivo_memory_bench_projects kivo_arduino_cli >/dev/null

cli=$(command -v arduino-cli || true)
[ -n "$cli" ] || cli=$build/tools/arduino-cli/arduino-cli

work=$(mktemp -d "${TMPDIR:-/tmp}/kivo-membench.XXXXXX")
trap 'rm -rf "$work"' EXIT

SRAM=2048
status=0
first=1
while read -r ino; do
    sketch=$(dirname "$ino")
    name=$(basename "$sketch")
    out=$("$cli" compile --fqbn arduino:avr:uno --export-binaries "$sketch" 2>&1) || {
        echo "$out"; echo "$name: compile failed"; exit 1; }
    flash=$(sed -n 's/^Sketch uses \([0-9]*\) bytes (\([0-9]*\)%).* Maximum is \([0-9]*\) bytes.*/\1 \2 \3/p' <<<"$out")
    ram=$(sed -n 's/^Global variables use \([0-9]*\) bytes (\([0-9]*\)%).*/\1 \2/p' <<<"$out")
    read -r fbytes fpct fmax <<<"$flash"
    read -r rbytes rpct <<<"$ram"
    if [ -z "${fbytes:-}" ] || [ -z "${rbytes:-}" ]; then
        echo "$out"; echo "$name: no size report in the compiler output"; exit 1
    fi
    free=$((SRAM - rbytes))
    free_pct=$(awk -v f="$free" -v s="$SRAM" 'BEGIN { printf "%.1f", 100 * f / s }')
    printf '%-20s flash %6d / %d bytes (%d%%)   SRAM %5d / %d bytes used, %d free (%s%%)\n' \
        "$name" "$fbytes" "$fmax" "$fpct" "$rbytes" "$SRAM" "$free" "$free_pct"
    if [ "$first" = 1 ]; then
        # The benchmark project: at least 25% SRAM free, and it fits the flash.
        if [ $((free * 4)) -lt "$SRAM" ] || [ "$fbytes" -gt "$fmax" ]; then
            echo "  target missed: at least 25% SRAM free and fitting the flash"; status=1
        else
            echo "  target met: at least 25% SRAM free, fits the flash"
        fi
        first=0
    fi
done < <("$build/bench/kivo_memory_bench_projects" "$work")
exit $status
