#!/usr/bin/env bash
# What the zoom engine costs the program over a real game window: the stand-in game
# (tools/game_window) on a display of its own (tests/shell/xvfb-openbox-small-session: 320 x 180
# under openbox with xcompmgr), the program started to the tray, the zoom engine started over the
# game (bench/core/invoke.py, over the main window's own WebSocket). The program's own CPU time
# (/proc/<pid>/stat) over a stretch while the engine waits for its key, then over one while the
# lens shows (F8 held through xdotool), with the share outside the threads of Mesa's CPU Vulkan
# driver (which draw the lens) and the lens's presents a second. A fresh data folder and
# platform state folder; nothing leaves loopback.
#
#   bench/x11_engines/lens_cpu.sh [build dir] [seconds]      (defaults: build, 20)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
seconds=${2:-20}
if [ -z "${PYLARIX_LENS_ON_DISPLAY:-}" ]; then
  PYLARIX_LENS_ON_DISPLAY=1 exec "$top/tests/shell/xvfb-openbox-small-session" "$0" "$build" "$seconds"
fi
work=$(mktemp -d /tmp/pylarix-lens-XXXXXX)
core=""
game=""
finish() {
  xdotool keyup F8 2>/dev/null || true
  [ -n "$core" ] && kill "$core" 2>/dev/null || true
  [ -n "$game" ] && kill "$game" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT

"$build/tools/game_window/game-window" --title "Stand-in game" --width 320 --height 180 --fps 30 --fullscreen \
  >"$work/game" &
game=$!
for _ in $(seq 100); do grep -q painting "$work/game" 2>/dev/null && break; sleep 0.1; done
window=$(xdotool search --sync --pid "$game" | head -n1)
[ -n "$window" ] || { echo "the game's window did not show"; exit 1; }

mkdir -p "$work/home" "$work/data" "$work/state"
: >"$work/state/network-names"
HOME="$work/home" XDG_CONFIG_HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CACHE_HOME="$work/home/cache" \
  PYLARIX_DATA_DIR="$work/data" PYLARIX_PLATFORM_STATE="$work/state" PYLARIX_HOST=gtk PYLARIX_PORT=0 \
  "$build/src/app/pylarix" --tray >"$work/out" 2>"$work/err" &
core=$!
for _ in $(seq 300); do grep -q "main window:" "$work/out" 2>/dev/null && break; sleep 0.1; done
url=$(sed -n 's/^Pylarix main window: //p' "$work/out")
[ -n "$url" ] || { echo "the program did not start"; cat "$work/err"; exit 1; }

call() { "$top/bench/core/invoke.py" "$url" "$@"; }
# The reply's value member, as JSON.
value() { python3 -c 'import json, sys; print(json.dumps(json.loads(sys.stdin.read())["ok"]))'; }
status() { call get_visual_capture_status | python3 -c 'import json, sys; print(json.loads(sys.stdin.read())["ok"]["'"$1"'"])'; }
wait_for() {  # STATUS-MESSAGE
  for _ in $(seq 200); do [ "$(status message)" = "$1" ] && return 0; sleep 0.1; done
  echo "the zoom engine never said \"$1\": $(status message)"
  exit 1
}

xdotool windowactivate --sync "$window"
call experience_set '{"mode":"story"}' >/dev/null
config=$(call get_zoom_settings | value | python3 -c 'import json, sys; c = json.load(sys.stdin); c["zoom"] = True; c["anchor"] = "cursor"; print(json.dumps(c))')
handle=$(( (1 << 40) | window ))
call start_visual_capture "{\"target\":\"$handle\",\"config\":$config}" >/dev/null
wait_for "Zoom ready: use the assigned key"

ticks=$(getconf CLK_TCK)
# "all driver" ticks: the whole process, and Mesa's CPU Vulkan driver's own threads (llvmpipe-N).
cpu() {
  local all driver=0 t name
  all=$(awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$core/stat")
  for t in /proc/"$core"/task/*; do
    name=$(cat "$t/comm" 2>/dev/null) || continue
    case $name in llvmpipe*) driver=$((driver + $(awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "$t/stat" 2>/dev/null || echo 0))) ;; esac
  done
  echo "$all $driver"
}
stretch() {  # LABEL
  local before after frames_before frames_after
  before=$(cpu)
  frames_before=$(status frames)
  sleep "$seconds"
  after=$(cpu)
  frames_after=$(status frames)
  awk -v label="$1" -v b="$before" -v a="$after" -v hz="$ticks" -v s="$seconds" -v f=$((frames_after - frames_before)) \
    'BEGIN { split(b, x, " "); split(a, y, " "); all = (y[1] - x[1]) / hz / s; driver = (y[2] - x[2]) / hz / s
             printf "%-20s %5.1f %% of one core (%5.1f %% outside the Vulkan driver'"'"'s threads), %4.1f presents a second\n",
                    label, 100 * all, 100 * (all - driver), f / s }'
}
xdotool mousemove 160 90
stretch "waiting for the key"
xdotool keydown F8
wait_for "Zoom active"
stretch "the lens showing"
xdotool keyup F8
call stop_visual_capture >/dev/null || true
