#!/usr/bin/env bash
# Runs every libFuzzer target of build-fuzz/ for SECONDS each (default 10) on its seed corpus
# (fuzz/corpus/<target>/, read only; what the run finds goes to a scratch folder), a few at a
# time, and prints one line per target: executions, new inputs, result. Exit status 1 when a
# target crashed, leaked, hung or drew a sanitizer report; its reproducer is kept in
# build-fuzz/findings/.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-10}
# FUZZ_RUNS=N: that many inputs from a fixed seed instead of a time limit, so a short run
# (make test) is the same run every time.
if [ -n "${FUZZ_RUNS:-}" ]; then
  limit="-runs=$FUZZ_RUNS -seed=1"
  span="$FUZZ_RUNS runs"
else
  limit="-max_total_time=$seconds"
  span="${seconds}s"
fi
jobs=${FUZZ_JOBS:-$(( $(nproc 2>/dev/null || echo 2) > 4 ? 4 : $(nproc 2>/dev/null || echo 2) ))}
bin="$root/build-fuzz/fuzz"
findings="$root/build-fuzz/findings"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$findings"

run_one() {
  local name=$1
  local work="$scratch/$name"
  mkdir -p "$work/corpus"
  # A malloc limit keeps a runaway allocation a finding instead of taking the machine.
  # shellcheck disable=SC2086
  "$bin/$name" "$work/corpus" "$root/fuzz/corpus/$name" $limit \
      -timeout=20 -rss_limit_mb=2048 -malloc_limit_mb=1024 -max_len=16384 -print_final_stats=1 \
      -artifact_prefix="$findings/$name-" > "$work/log" 2>&1
  local rc=$?
  local runs
  runs=$(grep -oE '^Done [0-9]+ runs' "$work/log" | grep -oE '[0-9]+' || echo "?")
  local found
  found=$(ls "$work/corpus" | wc -l)
  if [ $rc -eq 0 ]; then
    printf '%-24s %10s execs (%s), %s new inputs: ok\n' "$name" "$runs" "$span" "$found"
  else
    printf '%-24s FAILED (exit %d); log:\n' "$name" $rc
    grep -E 'ERROR|SUMMARY|Test unit written|==[0-9]+==' "$work/log" | head -20 | sed 's/^/    /'
    cp "$work/log" "$findings/$name.log"
  fi
  return $rc
}
export -f run_one
export root seconds limit span bin findings scratch

targets=()
for t in "$bin"/*_fuzz; do
  [ -x "$t" ] && targets+=("$(basename "$t")")
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "run_fuzz: no fuzz targets in $bin (build them with: make fuzz-build)" >&2
  exit 1
fi
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one {}'
