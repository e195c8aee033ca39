#!/usr/bin/env bash
# chip_strip.sh — the filter chips' × buttons in the real window (GTK + WebKitGTK) on a virtual X
# server, beside the game simulator: tallowick-window-driver runs chip_strip.js in the page, which
# sets six chips and asks for the window's size and for clicks; this script answers each through
# the X server with xdotool, as a user's mouse would (moved onto the point, a pause, a click), so
# that whatever the toolkit draws over the page, a scroll bar among them, gets its share of the
# input; the wheel and Tab go the same way. Passes when the script reports that every clicked ×
# took its click and that the wheel and Tab each brought all 15 chips whole into view. The program attaches
# to the first process named fm.exe: run it in a PID namespace of its own.
# Usage: chip_strip.sh path/to/tallowick-window-driver path/to/fm.exe
#   CHIP_STRIP_SHOTS=DIR keeps a screenshot of the screen before each step (needs `import`).
set -euo pipefail

driver="$(realpath "$1")"
fm_exe="$(realpath "$2")"
here="$(dirname "$(realpath "$0")")"
# shellcheck source=tests/window/x_session.sh
source "$here/x_session.sh"
in_virtual_display 80 "$0" "$@"

work="$(mktemp -d)"
trap 'rm -rf "$work" 2>/dev/null || true' EXIT
use_empty_home "$work"
game_pid=""
trap 'exec 3>&-; [[ -z "$game_pid" ]] || kill "$game_pid" 2>/dev/null || true; rm -rf "$work" 2>/dev/null || true' EXIT
start_game "$fm_exe" 300 "$work"

coproc DRIVER { "$driver" "$here/chip_strip.js" 2>"$work/err"; }
driver_pid=$DRIVER_PID
exec {from_driver}<&"${DRIVER[0]}" {to_driver}>&"${DRIVER[1]}"
shots=0
result=""
while IFS= read -r -t 60 line <&"$from_driver"; do
  if [[ -n "${CHIP_STRIP_SHOTS:-}" ]]; then
    shots=$((shots + 1))
    import -window root "$CHIP_STRIP_SHOTS/$shots.png" 2>/dev/null || true
  fi
  case "$line" in
    "size "*)
      read -r _ width height <<<"$line"
      window="$(tallowick_window)"
      xdotool windowsize --sync "$window" "$width" "$height"
      ;;
    "click "*)
      read -r _ x y <<<"$line"
      xdotool mousemove --window "$window" "$x" "$y"
      sleep 0.3
      xdotool click 1
      ;;
    "wheel "*)
      read -r _ x y <<<"$line"
      xdotool mousemove --window "$window" "$x" "$y" click 5
      ;;
    "key "*)
      xdotool key "${line#key }"
      ;;
    "result: "* | "error: "*)
      result="$line"
      break
      ;;
    *) echo "$line" ;;
  esac
  echo ok >&"$to_driver"
done
exec {to_driver}>&-
rc=0
wait "$driver_pid" || rc=$?
echo "$result"
if [[ "$result" != "result: pass:"* || "$rc" != 0 ]]; then
  echo "FAIL: a chip's × did not take its click, or a chip was not reached, in the real window (driver exit $rc)" >&2
  cat "$work/err" >&2
  exit 1
fi
echo "PASS: every chip's × took a click at its centre while the chips overflowed their strip; the wheel and Tab reached every chip"
