#!/usr/bin/env bash
# Idle cost of the headless core: CPU over a quiet stretch (from the process's own CPU times in
# /proc/<pid>/stat) with no page open and with the main page open in Chromium, and its resident
# memory. A fresh data folder, platform state folder and free port; nothing leaves loopback.
#
#   bench/core/idle.sh [build dir] [seconds]      (defaults: build, 60)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build}
seconds=${2:-60}
program="$build/src/app/pylarix"
work=$(mktemp -d /tmp/pylarix-idle-XXXXXX)
core=""
browser=""
finish() {
  [ -n "$browser" ] && kill "$browser" 2>/dev/null || true
  [ -n "$core" ] && kill "$core" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT

mkdir -p "$work/home" "$work/data" "$work/state" "$work/browser"
HOME="$work/home" XDG_CONFIG_HOME="$work/home" PYLARIX_DATA_DIR="$work/data" PYLARIX_PLATFORM_STATE="$work/state" \
  PYLARIX_HOST=headless PYLARIX_PORT=0 "$program" >"$work/out" 2>"$work/err" &
core=$!
for _ in $(seq 200); do grep -q "main window:" "$work/out" 2>/dev/null && break; sleep 0.1; done
url=$(sed -n 's/^Pylarix main window: //p' "$work/out")
[ -n "$url" ] || { echo "the core did not start"; cat "$work/err"; exit 1; }

ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$core/stat"; }
measure() {  # measure LABEL: CPU share of one core over the stretch
  local start end
  start=$(cpu_ticks)
  sleep "$seconds"
  end=$(cpu_ticks)
  awk -v a="$start" -v b="$end" -v t="$ticks" -v s="$seconds" -v l="$1" \
    'BEGIN { printf "%-28s %6.3f %% of one core (%d ticks in %d s)\n", l, (b - a) * 100 / t / s, b - a, s }'
}

sleep 2  # the start's own work done
measure "idle, no page"
grep VmRSS "/proc/$core/status" | awk '{ printf "%-28s %6.1f MB\n", "resident, no page", $2 / 1024 }'

chromium --headless --no-sandbox --disable-gpu --disable-quic --disable-background-networking \
  --disable-component-update --disable-sync --no-first-run --user-data-dir="$work/browser" "$url" \
  >/dev/null 2>&1 &
browser=$!
sleep 10  # the page loaded and its start-up calls answered
measure "idle, main page open"
grep VmRSS "/proc/$core/status" | awk '{ printf "%-28s %6.1f MB\n", "resident, main page open", $2 / 1024 }'
