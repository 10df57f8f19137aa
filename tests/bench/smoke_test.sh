#!/usr/bin/env bash
# bench/smoke against stand-in benchmarks: one that passes, one that hangs, one that reports an
# error with exit 0 (as Google Benchmark does for a skipped benchmark) and one that exits non-zero.
set -uo pipefail
smoke=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bench"
printf '#!/bin/sh\n[ -n "$PYLARIX_BENCH_SMOKE" ] || exit 9\necho fine\n' >"$work/fine"
printf '#!/bin/sh\nexec sleep 600\n' >"$work/hangs"
printf '#!/bin/sh\necho "ERROR OCCURRED: no channel"\n' >"$work/skips"
printf '#!/bin/sh\nexit 3\n' >"$work/crashes"
chmod +x "$work"/fine "$work"/hangs "$work"/skips "$work"/crashes

expect() {  # expect STATUS LINE... : runs the smoke over the listed stand-ins
  local want=$1; shift
  printf '%s\n' "$@" >"$work/bench/benchmarks.txt"
  PYLARIX_BENCH_SMOKE_SECONDS=1 "$smoke" "$work" >"$work/out" 2>&1
  local got=$?
  if [ "$got" -ne "$want" ]; then
    echo "smoke over $* exited $got, expected $want"; cat "$work/out"; exit 1
  fi
}
expect 0 "$work/fine"
expect 1 "$work/fine" "$work/hangs"
grep -q "hangs did not end within 1 s" "$work/out" || { cat "$work/out"; exit 1; }
expect 1 "$work/skips"
grep -q "skips reported an error" "$work/out" || { cat "$work/out"; exit 1; }
expect 1 "$work/crashes" "$work/fine"
grep -q "crashes exited 3" "$work/out" || { cat "$work/out"; exit 1; }
grep -q "fine ok" "$work/out" || { echo "a failure stopped the run"; cat "$work/out"; exit 1; }
rm -f "$work/bench/benchmarks.txt"
PYLARIX_BENCH_SMOKE_SECONDS=1 "$smoke" "$work" >/dev/null 2>&1 && { echo "a missing list passed"; exit 1; }
echo "bench smoke checks passed"
