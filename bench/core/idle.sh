#!/usr/bin/env bash
# Idle cost of the program. headless: the core alone, CPU over a quiet stretch with no page open
# and with the main page open in Chromium, and its resident memory. gtk: the desktop host on a
# display of its own (Xvfb, openbox, xcompmgr, a session bus), started to the tray so that every
# window is hidden; CPU and proportional memory (PSS) are summed over the whole process tree, the
# web processes included, then again with the HUD switched on (bench/core/invoke.py, over the main
# window's own WebSocket). A fresh data folder, platform state folder and free port; nothing leaves
# loopback.
#
#   bench/core/idle.sh [build dir] [seconds] [headless|gtk]      (defaults: build, 60, headless)
#
# PYLARIX_IDLE_THREADS=1 adds each thread's share under the processes' (the web processes' allocator
# scavenger, compositor and IPC threads are named there); PYLARIX_IDLE_SCREENSHOT=FILE keeps a
# screenshot of the display once the HUD shows; PYLARIX_IDLE_SMAPS=DIR keeps each process's
# /proc/<pid>/smaps after each memory reading (bench/core/smaps.awk sums one by mapping);
# PYLARIX_IDLE_SESSION=1 (gtk) adds a stretch after a session: the crosshair, Focus, both forms of
# the in-game panel shown in turn beside the HUD, then everything hidden again.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
seconds=${2:-60}
host=${3:-headless}
if [ "$host" = gtk ] && [ -z "${PYLARIX_IDLE_ON_DISPLAY:-}" ]; then
  PYLARIX_IDLE_ON_DISPLAY=1 exec "$top/tests/shell/xvfb-openbox-session" "$0" "$build" "$seconds" gtk
fi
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
arguments=()
[ "$host" = gtk ] && arguments=(--tray)
HOME="$work/home" XDG_CONFIG_HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CACHE_HOME="$work/home/cache" \
  PYLARIX_DATA_DIR="$work/data" PYLARIX_PLATFORM_STATE="$work/state" PYLARIX_HOST="$host" PYLARIX_PORT=0 \
  "$program" "${arguments[@]}" >"$work/out" 2>"$work/err" &
core=$!
for _ in $(seq 300); do grep -q "main window:" "$work/out" 2>/dev/null && break; sleep 0.1; done
url=$(sed -n 's/^Pylarix main window: //p' "$work/out")
[ -n "$url" ] || { echo "the program did not start"; cat "$work/err"; exit 1; }

ticks=$(getconf CLK_TCK)
# The program and every process below it, one "pid name" a line.
tree() {
  local pids=("$core") next all=("$core") name
  while [ ${#pids[@]} -gt 0 ]; do
    next=()
    for p in "${pids[@]}"; do
      for c in $(cat /proc/"$p"/task/*/children 2>/dev/null); do next+=("$c"); all+=("$c"); done
    done
    pids=("${next[@]}")
  done
  # A child that ends meanwhile (the HUD's ping, once a second) is left out, not a failed run.
  for p in "${all[@]}"; do
    if name=$(cat /proc/"$p"/comm 2>/dev/null); then echo "$p $name"; fi
  done
}
# "pid ticks" for each process of the tree (user + system time), and "pid+ ticks" for the children
# it has waited for: a tool started once a second and gone by the end of the stretch counts too.
tree_ticks() {
  tree | while read -r p _; do
    awk -v p="$p" '{ sub(/^.*\) /, ""); print p, $12 + $13; print p "+", $14 + $15 }' "/proc/$p/stat" 2>/dev/null || true
  done
}
# "pid/tid name ticks" for each thread of the tree, with PYLARIX_IDLE_THREADS=1.
thread_ticks() {
  tree | while read -r p _; do
    for t in /proc/"$p"/task/*; do
      awk -v id="$p/${t##*/}" -v n="$(tr ' ' _ <"$t/comm" 2>/dev/null)" '{ sub(/^.*\) /, ""); print id, n, $12 + $13 }' \
        "$t/stat" 2>/dev/null || true
    done
  done
}
measure() {  # measure LABEL: CPU share of one core over the stretch, the whole tree and each process
  [ -n "${PYLARIX_IDLE_THREADS:-}" ] && thread_ticks >"$work/threads-before"
  tree_ticks >"$work/before"
  sleep "$seconds"
  tree_ticks >"$work/after"
  [ -n "${PYLARIX_IDLE_THREADS:-}" ] && thread_ticks >"$work/threads-after"
  tree >"$work/names"
  awk -v t="$ticks" -v s="$seconds" -v l="$1" '
    FILENAME == ARGV[1] { before[$1] = $2; next }
    FILENAME == ARGV[2] { name[$1] = $2; name[$1 "+"] = "ended children of " $2; next }
    { used = $2 - before[$1]; total += used; each[$1] = used }
    END {
      printf "%-30s %6.2f %% of one core (%d ticks in %d s)\n", l, total * 100 / t / s, total, s
      for (p in each) if (each[p] > 0) printf "    %-34s %6.2f %%\n", name[p] "(" p ")", each[p] * 100 / t / s
    }' "$work/before" "$work/names" "$work/after"
  if [ -n "${PYLARIX_IDLE_THREADS:-}" ]; then
    awk -v t="$ticks" -v s="$seconds" 'FILENAME == ARGV[1] { before[$1] = $3; next }
      $3 > before[$1] { printf "      thread %-16s %-18s %6.2f %%\n", $1, $2, ($3 - before[$1]) * 100 / t / s }' \
      "$work/threads-before" "$work/threads-after" | sort -k4 -nr
  fi
}
# memory LABEL: resident of the core; with gtk, PSS summed over the tree, and the tree's written
# memory (private dirty pages: heaps, stacks, buffers). PSS, and a count of clean private pages,
# move when other programs on the machine map the same libraries (another WebKit program, a
# second run) or stop mapping them; the written memory is the tree's own.
memory() {
  if [ -n "${PYLARIX_IDLE_SMAPS:-}" ]; then
    mkdir -p "$PYLARIX_IDLE_SMAPS"
    tree | while read -r p n; do
      cp "/proc/$p/smaps" "$PYLARIX_IDLE_SMAPS/${1//[ ,]/-}.$n.$p" 2>/dev/null || true
    done
  fi
  if [ "$host" = gtk ]; then
    tree | while read -r p n; do
      awk -v n="$n" '/^Pss:/ { pss = $2 } /^Private_Dirty:/ { own += $2 } END { print n, pss, own }' \
        "/proc/$p/smaps_rollup" 2>/dev/null || true
    done | awk -v l="$1" '{ sum += $2; own += $3; each[$1] += $2; private[$1] += $3 } END {
      printf "%-30s %6.1f MB PSS\n", l, sum / 1024
      for (n in each) printf "    %-24s %6.1f MB, %6.1f MB written\n", n, each[n] / 1024, private[n] / 1024
      printf "written %-22s %6.1f MB\n", l, own / 1024 }'
  else
    grep VmRSS "/proc/$core/status" | awk -v l="$1" '{ printf "%-30s %6.1f MB\n", l, $2 / 1024 }'
  fi
}

if [ "$host" = gtk ]; then
  # The windows' pages loaded and their start-up calls answered.
  sleep 15
  measure "idle, windows hidden"
  memory "memory, windows hidden"
  # The HUD switched on as the main window's page does it.
  reply=$("$top/bench/core/invoke.py" "$url" set_fps_overlay_visible '{"visible":true}') ||
    { echo "the HUD did not switch on: $reply"; exit 1; }
  sleep 5
  # the display as it is seen, to tell a drawn HUD from an undrawn one
  [ -n "${PYLARIX_IDLE_SCREENSHOT:-}" ] && import -window root "$PYLARIX_IDLE_SCREENSHOT"
  measure "idle, HUD showing"
  memory "memory, HUD showing"
  if [ -n "${PYLARIX_IDLE_SESSION:-}" ]; then
    # A session's overlays and panels, each shown for a while, then everything hidden again.
    call() { "$top/bench/core/invoke.py" "$url" "$@" >/dev/null || { echo "$1 failed"; exit 1; }; }
    call experience_set '{"mode":"story"}'
    call set_overlay_visible '{"visible":true}'
    call set_visual_effects '{"config":{"focus":true,"focusRadius":55,"dim":35,"shape":"ellipse","x":50,"y":50,"softness":15}}'
    sleep 5
    call game_panel_open '{"full":false}'
    sleep 5
    call game_panel_close
    call game_panel_open '{"full":true}'
    sleep 5
    call game_panel_close
    call hide_visual_effects
    call set_overlay_visible '{"visible":false}'
    call set_fps_overlay_visible '{"visible":false}'
    call experience_set '{"mode":"all"}'
    sleep 15
    measure "idle, after the session"
    memory "memory, after the session"
  fi
  exit 0
fi

sleep 2  # the start's own work done
measure "idle, no page"
memory "resident, no page"

chromium --headless --no-sandbox --disable-gpu --disable-quic --disable-background-networking \
  --disable-component-update --disable-sync --no-first-run --user-data-dir="$work/browser" "$url" \
  >/dev/null 2>&1 &
browser=$!
sleep 10  # the page loaded and its start-up calls answered
measure "idle, main page open"
memory "resident, main page open"
