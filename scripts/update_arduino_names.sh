#!/usr/bin/env bash
# Regenerates core/codegen/arduino_names.txt: every name that a sketch cannot declare as a
# global variable on the boards the build check knows (Uno/Nano, Mega 2560, Leonardo), because
# the Arduino core or avr-libc already declares it or defines it as a macro. Found by asking
# avr-g++ itself: each candidate (a macro or a word of the preprocessed core headers) is
# declared once as "bool NAME = false;" after <Arduino.h>, and the lines it rejects are kept.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
core=${ARDUINO_AVR:-/usr/share/arduino/hardware/arduino/avr}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
echo '#include <Arduino.h>' > t.cpp
for board in "atmega328p standard" "atmega2560 mega" "atmega32u4 leonardo"; do
  set -- $board
  flags=(-mmcu="$1" -Os -DF_CPU=16000000L -DARDUINO=10805 -DARDUINO_ARCH_AVR -std=gnu++11
         -I"$core/cores/arduino" -I"$core/variants/$2")
  {
    avr-g++ "${flags[@]}" -E -dM t.cpp 2>/dev/null | awk '{print $2}' | sed 's/(.*//'
    avr-g++ "${flags[@]}" -E -P t.cpp 2>/dev/null | grep -oE '\b[A-Za-z][A-Za-z0-9_]*\b'
  } | grep -E '^[A-Za-z][A-Za-z0-9_]*$' | sort -u > "cand_$2"
  { echo '#include <Arduino.h>'; echo '#line 1000'; awk '{print "bool " $1 " = false;"}' "cand_$2"; } > d.cpp
  avr-g++ "${flags[@]}" -fmax-errors=0 -fsyntax-only d.cpp 2> "err_$2" || true
  # A macro's error is reported where the macro is defined, with a note at the use.
  grep -E '^d.cpp:[0-9]+:[0-9]+: (error|note: in expansion of macro)' "err_$2" |
    cut -d: -f2 | sort -un |
    awk '$1>=1000{print $1-999}' > "bad_$2"
  awk 'NR==FNR{bad[$1]=1;next} bad[FNR]' "bad_$2" "cand_$2" > "clash_$2"
done
# One line per name: the name and the boards it breaks on (u: Uno/Nano, m: Mega 2560,
# l: Leonardo).
{
  echo "# Names the Arduino AVR core and avr-libc declare or define, with the boards they break"
  echo "# a sketch on (u Uno/Nano, m Mega 2560, l Leonardo). scripts/update_arduino_names.sh"
  sort -u clash_* | while read -r name; do
    boards=""
    grep -qx "$name" clash_standard && boards+="u"
    grep -qx "$name" clash_mega && boards+="m"
    grep -qx "$name" clash_leonardo && boards+="l"
    echo "$name $boards"
  done
} > "$root/core/codegen/arduino_names.txt"
wc -l "$root/core/codegen/arduino_names.txt"
