#!/usr/bin/env bash
# chip_strip.sh — the filter chips' × buttons in the real window (GTK + WebKitGTK) on a virtual X
# server, beside the game simulator: tallowick-window-driver runs chip_strip.js in the page, which
# sets six chips and asks for the window's size and for clicks; this script answers each through
# the X server with xdotool, as a user's mouse would (moved onto the point, a pause, a click), so
# that whatever the toolkit draws over the page, a scroll bar among them, gets its share of the
# input; the wheel, Tab and a move of the pointer alone go the same way. Passes when the script
# reports that every clicked × took its click and that the wheel and Tab each brought all 15 chips
# whole into view. The program attaches to the first process named fm.exe: run it in a PID namespace
# of its own.
# A window that stops answering fails the test in time, with the lines seen last: the window gets
# 120 s to open, connect and send its first line, each later step CHIP_STRIP_ANSWER_SECONDS (60),
# and the whole run CHIP_STRIP_SECONDS (240): a loaded 2-core machine needs about a third of that.
# The same steps serve other scripts in the page, named as a third argument: journal_end.js (the
# Journal's End reaches its last row while the last lines are measured), pack_undo.js (the
# edit-pack text's history walked by Undo and Redo, a paste kept beside the area among its
# states), tip_rest.js (a tip under a pointer at rest that the layout moved a cut chip under, gone
# once the pointer moves off). keys.js goes
# before each script and runs it: it waits for each key's arrival in the page, and a key that did
# not come once, as sent (a repeat, a key no one sent) fails the test as its input. The X server
# repeats a key whose release comes late (as on a loaded machine), so key repeat is turned off on
# the display the window opens on, whichever it is (a display the test was given gets its repeat
# back at the end).
# Usage: chip_strip.sh path/to/tallowick-window-driver path/to/fm.exe [SCRIPT.js]
#   CHIP_STRIP_SHOTS=DIR keeps a screenshot of the screen before each step (needs `import`).
set -euo pipefail

driver="$(realpath "$1")"
fm_exe="$(realpath "$2")"
here="$(dirname "$(realpath "$0")")"
script="$(realpath "${3:-$here/chip_strip.js}")"
case "$(basename "$script")" in
  chip_strip.js)
    failure="a chip's × did not take its click, or a chip was not reached, in the real window"
    success="every chip's × took a click at its centre while the chips overflowed their strip; the wheel and Tab reached every chip" ;;
  journal_end.js)
    failure="End did not bring the Journal's last row into view in the real window"
    success="End brought the Journal's last row into view after a 5,000-edit bulk apply" ;;
  pack_undo.js)
    failure="Ctrl+Z, Ctrl+Shift+Z or Ctrl+Y did not walk the edit-pack text's history (a kept paste among its states) in the real window"
    success="Ctrl+Z walked the edit-pack text's history to its start, a kept paste among its states, and Ctrl+Shift+Z and Ctrl+Y back to its end" ;;
  tip_rest.js)
    failure="no tip showed on the cut chip under the pointer at rest, or it stayed after the pointer moved off, in the real window"
    success="the cut chip's tip showed under the pointer at rest after Close filters and went when the pointer moved off" ;;
  *)
    failure="$(basename "$script") failed in the real window"
    success="$(basename "$script") passed in the real window" ;;
esac
answer_seconds="${CHIP_STRIP_ANSWER_SECONDS:-60}"
run_seconds="${CHIP_STRIP_SECONDS:-240}"
# shellcheck source=tests/window/x_session.sh
source "$here/x_session.sh"
# The virtual display's own limit is a backstop only: the loop below gives up first and says why.
in_virtual_display $((run_seconds + 30)) "$0" "$@"
deadline=$((SECONDS + run_seconds))

work="$(mktemp -d)"
trap 'rm -rf "$work" 2>/dev/null || true' EXIT
use_empty_home "$work"
{
  cat "$here/keys.js"
  echo 'return keysChecked(async () => {'
  cat "$script"
  printf '\n});\n'
} >"$work/page.js"
game_pid=""
driver_group=""  # the driver with its web view's processes
repeat_was=""  # the display's key repeat before the test
trap 'exec 3>&-; [[ -z "$game_pid" ]] || kill "$game_pid" 2>/dev/null || true
      end_window "$driver_group"
      [[ "$repeat_was" != on ]] || xset r on 2>/dev/null || true
      rm -rf "$work" 2>/dev/null || true' EXIT
# Key repeat off before the window opens: a key released late on a loaded machine would otherwise
# come again as typed. A display the test was given (not its own virtual one) gets it back at the end.
repeat_was="$(xset q | sed -n 's/^ *auto repeat: *\([a-z]*\).*/\1/p')"
xset r off
start_game "$fm_exe" 300 "$work" "$game_saves"

# exec: the coprocess is the driver itself, so that it can be stopped when it stops answering; in
# a process group of its own, so that its web view's processes go with it, answering or not.
coproc DRIVER { exec setsid "$driver" "$work/page.js" 2>"$work/err"; }
driver_pid=$DRIVER_PID
driver_group=$driver_pid
exec {from_driver}<&"${DRIVER[0]}" {to_driver}>&"${DRIVER[1]}"
shots=0
result=""
silent=""  # why the loop ended without a result
recent=()  # the last lines the page sent, shown when it fails
while :; do
  wait_for=$((deadline - SECONDS))
  limit=$answer_seconds
  ((${#recent[@]} > 0 || limit > 120)) || limit=120
  ((wait_for <= limit)) || wait_for=$limit
  if ((wait_for <= 0)); then
    silent="the whole run took more than $run_seconds s"
    break
  fi
  read_status=0
  IFS= read -r -t "$wait_for" line <&"$from_driver" || read_status=$?
  if ((read_status > 128)); then
    silent="the window did not answer within $wait_for s"
    break
  elif ((read_status != 0)); then
    silent="the driver ended without a result"
    break
  fi
  recent+=("$line")
  ((${#recent[@]} <= 8)) || recent=("${recent[@]:1}")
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
    "move "*)
      read -r _ x y <<<"$line"
      xdotool mousemove --window "$window" "$x" "$y"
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
# A driver that is still waiting on the page after the loop gave up would keep `wait` for good.
[[ -z "$silent" ]] || end_window "$driver_group"
rc=0
wait "$driver_pid" || rc=$?
if [[ -n "$silent" ]]; then
  echo "FAIL: $silent; the last lines the page sent:" >&2
  printf '  %s\n' "${recent[@]:-(none)}" >&2
  cat "$work/err" >&2
  exit 1
fi
echo "$result"
if [[ "$result" == "result: fail: key "* ]]; then
  failure="a key sent through the X server did not come to the page once, as sent: the test's input, not the program"
fi
if [[ "$result" != "result: pass:"* || "$rc" != 0 ]]; then
  echo "FAIL: $failure (driver exit $rc)" >&2
  cat "$work/err" >&2
  exit 1
fi
echo "PASS: $success"
