#!/usr/bin/env bash
# leaves_nothing.sh — chip_strip.sh leaves no process behind when the window's web process stops
# answering (stopped here with SIGSTOP, once the page has sent a line): whether the script ends by
# its own limit or by a signal, every process it started has gone a moment later, the stopped web
# process among them. Run in a PID namespace of its own (ctest runs it under
# tests/launchers/own_pid_namespace.sh): what is left would stay there, adopted by the namespace's
# first process, and nothing else is there to be mistaken for it.
#
#   leaves_nothing.sh path/to/tallowick-window-driver path/to/fm.exe
#
# Exits 77 (skipped) outside a PID namespace of its own.
set -uo pipefail
if ((PPID != 1)); then
  echo "not in a PID namespace of its own: skipped (what is left could not be told from the rest)"
  exit 77
fi
driver="$1"
fm_exe="$2"
here="$(dirname "$(realpath "$0")")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=0

# Every process of the namespace that is not ended (zombies aside), this script and its own
# children excepted.
left_behind() {
  ps -e -o pid=,ppid=,stat=,args= >"$work/ps"
  awk -v top=$$ -v me=$BASHPID \
    '$1 != 1 && $1 != top && $1 != me && $2 != top && $2 != me && $3 !~ /^Z/' "$work/ps"
}

# How chip_strip.sh is made to end once the web process is stopped: "limit" waits for its own
# limit, "signal" sends it SIGTERM.
for ending in limit signal; do
  CHIP_STRIP_ANSWER_SECONDS=3 "$here/chip_strip.sh" "$driver" "$fm_exe" "$here/says_one_line.js" \
    >"$work/out" 2>&1 &
  run=$!
  for _ in $(seq 1 600); do
    grep -qx "page running" "$work/out" && break
    kill -0 "$run" 2>/dev/null || break
    sleep 0.1
  done
  mapfile -t web < <(pgrep '^WebKitWebProces')
  if ((${#web[@]} == 0)); then
    echo "FAILED ($ending): no running page with a web process"
    cat "$work/out"
    failed=1
    wait "$run"
    continue
  fi
  kill -STOP "${web[@]}"
  [[ "$ending" == limit ]] || kill -TERM "$run"
  wait "$run"
  status=$?
  if [[ "$ending" == limit ]] && ! grep -q "FAIL: the window did not answer within 3 s" "$work/out"; then
    echo "FAILED ($ending): chip_strip.sh (exit $status) did not end by its limit"
    cat "$work/out"
    failed=1
  fi
  for _ in $(seq 1 100); do
    left="$(left_behind)"
    [[ -z "$left" ]] && break
    sleep 0.1
  done
  if [[ -n "$left" ]]; then
    echo "FAILED ($ending): chip_strip.sh (exit $status) left behind:"
    echo "$left"
    mapfile -t left_pids < <(awk '{ print $1 }' <<<"$left")
    kill -KILL "${left_pids[@]}"  # so that the next case starts alone
    failed=1
  else
    echo "chip_strip.sh ended by its $ending (exit $status) and left nothing behind"
  fi
done
((failed == 0)) && echo "PASS: nothing left behind by a window whose web process stopped answering"
exit "$failed"
