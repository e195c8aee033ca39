#!/usr/bin/env bash
# smoke.sh — opens the real `tallowick` window on a virtual X server with an empty home folder,
# beside the game simulator (fm.exe from the program's build folder, a small world), waits for a
# top-level window titled "Tallowick", and lets the program's own --self-check test the frame,
# local storage and the command bridge from inside the page and press Connect (it closes the
# window when done). Passes when the window appeared centred at 1440x900 with a minimum of
# 1024x640, the check passed, the page connected to the simulator, the program exited with 0 and
# the set-up step created snapshots.db in the temporary data folder, and a face image larger than
# a piece came whole through the image scheme. The program attaches to the
# first process named fm.exe: run it in a PID namespace of its own.
# Usage: smoke.sh path/to/tallowick [screenshot.png]   (the screenshot needs xwd and convert)
set -euo pipefail

bin="$(realpath "$1")"
shot="${2:-}"
# shellcheck source=tests/window/x_session.sh
source "$(dirname "$(realpath "$0")")/x_session.sh"
in_virtual_display 50 "$0" "$@"

work="$(mktemp -d)"
# The web process may still be writing its shader cache while this runs: a failed clean-up must
# not turn a passing run into a failure.
trap 'rm -rf "$work" 2>/dev/null || true' EXIT
use_empty_home "$work"
# Face 0 for the self-check's image: larger than one piece of a streamed answer, so the web view
# reads it from the file in several; after the signature every byte is "Z" (90).
faces="$USERPROFILE/Documents/Sports Interactive/Football Manager 27/graphics/pack/faces"
mkdir -p "$faces"
{ printf '\x89PNG\r\n\x1a\n'; head -c 599992 /dev/zero | tr '\0' Z; } >"$faces/0.png"

# The game: ends when its standard input closes (at the end of this script).
game_pid=""
pid=""  # the program, in a process group of its own with its web view's processes
trap 'exec 3>&-; [[ -z "$game_pid" ]] || kill "$game_pid" 2>/dev/null || true; end_window "$pid"
      rm -rf "$work" 2>/dev/null || true' EXIT
start_game "$(dirname "$bin")/fm.exe" 200 "$work"

setsid "$bin" --self-check >"$work/out" 2>"$work/err" &
pid=$!

window=0
for _ in $(seq 1 300); do
  if [[ -n "$(tallowick_window)" ]]; then
    window=1
    break
  fi
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
# The window's size at start and its minimum size, as the X server and the window manager see
# them (read while the self-check is still running; it takes a few seconds).
geometry=""
hints=""
if [[ "$window" == 1 ]]; then
  geometry="$(xwininfo -root -tree 2>/dev/null | grep -E '^ *0x[0-9a-f]+ "Tallowick":' |
    grep -oE '[0-9]+x[0-9]+\+-?[0-9]+\+-?[0-9]+' | head -1)"
  hints="$(xprop -name Tallowick WM_NORMAL_HINTS 2>/dev/null || true)"
fi

if [[ "$window" == 1 && -n "$shot" ]] && command -v xwd >/dev/null; then
  sleep 2  # let the page draw
  xwd -root -silent >"$work/shot.xwd" || true
  if ! convert "xwd:$work/shot.xwd" "$shot" 2>/dev/null; then
    cp "$work/shot.xwd" "${shot%.*}.xwd"
    echo "screenshot kept as ${shot%.*}.xwd (convert could not read it)" >&2
  fi
fi

rc=0
wait "$pid" || rc=$?
cat "$work/out"
if [[ "$window" != 1 ]] && grep -q "cannot open a display" "$work/err"; then
  # The virtual server went away between the check above and the program's start (another
  # server raced for its display number): try again on a new one.
  exit 75
fi
if [[ "$window" != 1 ]]; then
  echo "FAIL: no window titled Tallowick appeared" >&2
  cat "$work/err" >&2
  exit 1
fi
if [[ "$rc" != 0 ]] || ! grep -q '^self-check: ' "$work/out"; then
  echo "FAIL: tallowick --self-check exited with $rc" >&2
  cat "$work/err" >&2
  exit 1
fi
# 1440x900 centred on the 1600x1000 screen (no window manager moves it here).
if [[ "$geometry" != "1440x900+80+50" ]] || ! grep -q "minimum size: 1024 by 640" <<<"$hints"; then
  echo "FAIL: window geometry '$geometry' or minimum size not as configured:" >&2
  echo "$hints" >&2
  exit 1
fi
if ! grep -q '"pill":"Connected DA27 ' "$work/out"; then
  echo "FAIL: the page did not connect to the game simulator" >&2
  cat "$work/err" >&2
  exit 1
fi
if ! grep -q '"image":"200 image/png 600000 90"' "$work/out"; then
  echo "FAIL: face 0 did not come whole (600000 bytes ending in Z) through the image scheme" >&2
  cat "$work/err" >&2
  exit 1
fi
if [[ ! -f "$XDG_DATA_HOME/com.tallowick.app/snapshots.db" ]]; then
  echo "FAIL: the set-up step did not open snapshots.db in the data folder" >&2
  exit 1
fi
echo "PASS: window shown centred at 1440x900 (minimum 1024x640), set-up ran, page and bridge answered, image streamed whole, connected"
