#!/usr/bin/env bash
# keys_once.sh — a key the page did not get once, as sent, fails a window test as its input, not
# the program's: chip_strip.sh runs one_key.js (Ctrl+Z pressed once by keys.js) three times, with
# an xdotool of its own in front of the real one that sends the key in one of three ways:
#   late      held 1.5 s before its release, as a loaded machine lets a key go: passes, since
#             chip_strip.sh turned key repeat off on its display;
#   repeated  the same with key repeat on again: the X server repeats the key, "ctrl+z came twice";
#   stray     followed by a plain z: "z came with no key sent".
# Each run has to end as its way says. The program attaches to the first process named fm.exe: run
# it in a PID namespace of its own.
#   keys_once.sh path/to/tallowick-window-driver path/to/fm.exe
set -uo pipefail
driver="$1"
fm_exe="$2"
here="$(dirname "$(realpath "$0")")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
XDOTOOL="$(command -v xdotool)"
export XDOTOOL
mkdir "$work/bin"
cat >"$work/bin/xdotool" <<'STANDIN'
#!/usr/bin/env bash
# xdotool with its keys sent as KEY_WAY says; everything else as asked.
[[ "$1" == key ]] || exec "$XDOTOOL" "$@"
case "$KEY_WAY" in
  late | repeated)
    [[ "$KEY_WAY" == late ]] || xset r on
    "$XDOTOOL" keydown "$2"
    sleep 1.5
    "$XDOTOOL" keyup "$2" ;;
  stray) "$XDOTOOL" key "$2" z ;;
esac
STANDIN
chmod +x "$work/bin/xdotool"

failed=0
input="the test's input, not the program"
# way, the run's exit status, and a line its output has to hold (a failure's, with $input too)
while read -r way status expected; do
  rc=0
  KEY_WAY="$way" PATH="$work/bin:$PATH" "$here/chip_strip.sh" "$driver" "$fm_exe" "$here/one_key.js" \
    >"$work/out" 2>&1 || rc=$?
  if [[ "$rc" == "$status" ]] && grep -qF -- "$expected" "$work/out" &&
    { ((status == 0)) || grep -qF -- "$input" "$work/out"; }; then
    echo "$way: exit $rc, \"$expected\""
  else
    echo "FAILED ($way): exit $rc, expected $status and \"$expected\"$( ((status == 0)) || echo " ($input)"):"
    cat "$work/out"
    failed=1
  fi
done <<'WAYS'
late 0 result: pass: ctrl+z came once
repeated 1 result: fail: key ctrl+z came twice
stray 1 result: fail: key z came with no key sent
WAYS
((failed == 0)) && echo "PASS: a key that came twice or unsent failed the test as its input"
exit "$failed"
