#!/usr/bin/env bash
# own_pid_namespace_test.sh — the namespace launcher's watcher signals only its own unshare, and a
# test's namespace ends with the process that started it (ctest), but for a Ctrl+Z:
#   - a stopped process given unshare's pid once the test has ended is left alone;
#   - SIGTERM or SIGKILL to a stand-in for ctest alone (not its process group) ends the test's whole
#     namespace within 5 s: nothing of it is left;
#   - the stand-in's process group stopped with SIGTSTP (as a terminal's Ctrl+Z) and resumed with
#     SIGCONT (`fg`), several rounds: the test goes on and ends as it would have.
# The whole check runs in a PID namespace of its own, where every process is one of its own and a
# pid is given again on demand (/proc/sys/kernel/ns_last_pid).
#
#   own_pid_namespace_test.sh path/to/own_pid_namespace.sh
#
# Exits 77 (skipped) where no PID namespace can be made.
set -uo pipefail
launcher="$(realpath "$1")"

if [[ "${LAUNCHER_TEST_INSIDE:-}" != 1 ]]; then
  for form in "--pid" "--user --map-root-user --pid"; do
    # shellcheck disable=SC2086  # the form is a list of options
    if unshare $form --fork --mount-proc true 2>/dev/null; then
      LAUNCHER_TEST_INSIDE=1 exec unshare $form --fork --mount-proc "$0" "$@"
    fi
  done
  echo "no PID namespace can be made here (no root, no user namespaces): skipped"
  exit 77
fi
unset LAUNCHER_TEST_INSIDE
if [[ -n "$(TALLOWICK_NO_NAMESPACE_NOTE='' "$launcher" true 2>&1)" ]]; then
  echo "the launcher makes no namespace inside this one: skipped"
  exit 77
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
  echo "FAILED: $*"
  failed=1
}

# Runs the launcher with COMMAND... under a stand-in for ctest: a shell that waits for it and then
# exits with its status. Sets standin to the stand-in's pid, which leads a process group of its own
# (started with job control on), as ctest in a terminal.
start_under_standin() {
  set -m
  bash -c '"$@"; exit $?' standin "$launcher" "$@" >"$work/standin.out" 2>&1 &
  standin=$!
  set +m
}

# The first pid whose process matches the awk CONDITION over pid, ppid, pgid, stat, args; waits
# up to 5 s for one.
pid_where() {
  local pid
  for _ in $(seq 50); do
    pid="$(ps -e -o pid=,ppid=,pgid=,stat=,args= | awk "$1 { print \$1; exit }")"
    [[ -z "$pid" ]] || { echo "$pid"; return 0; }
    sleep 0.1
  done
  return 1
}

# Every process here but this shell, its stand-ins' zombies and the ps that lists them.
left_behind() {
  ps -e -o pid=,ppid=,stat=,args= >"$work/ps"
  awk -v me=$BASHPID '$1 != 1 && $1 != me && $2 != me && $3 !~ /^Z/' "$work/ps"
}

# Kills whatever is left, so that the next case starts alone.
clear_all() {
  local pids
  pids="$(left_behind | awk '{ print $1 }')"
  # shellcheck disable=SC2086  # a list of pids
  [[ -z "$pids" ]] || kill -KILL $pids 2>/dev/null
  wait 2>/dev/null
}

# 1. A stopped process given unshare's pid after the test ended. The watcher is held stopped while
#    the test ends and the pid goes to that process, so that its next look falls after.
start_under_standin sleep 0.5
launcher_pid="$(pid_where "\$2 == $standin")"
unshare_pid="$(pid_where "\$2 == $launcher_pid && / unshare / && index(\$0, \"$launcher\")")"
watcher="$(pid_where "\$2 == 1 && \$3 == $standin && \$1 != $standin")"
if [[ -z "$launcher_pid" || -z "$unshare_pid" || -z "$watcher" ]]; then
  fail "reused pid: the launcher, its unshare or its watcher not found"
  left_behind
else
  kill -STOP "$watcher"
  wait "$standin"
  echo $((unshare_pid - 1)) >/proc/sys/kernel/ns_last_pid
  sleep 60 &
  stranger=$!
  kill -STOP "$stranger"
  kill -CONT "$watcher"
  if ((stranger != unshare_pid)); then
    fail "reused pid: the new process got pid $stranger, not unshare's $unshare_pid"
  else
    for _ in $(seq 20); do
      [[ -d "/proc/$watcher" ]] || break
      sleep 0.1
    done
    sleep 1  # two more looks, had the watcher stayed
    [[ -d "/proc/$stranger" ]] || fail "reused pid: the stopped process given unshare's pid was killed"
    [[ ! -d "/proc/$watcher" ]] || fail "reused pid: the watcher is still there after its test"
  fi
fi
clear_all

# 2. The stand-in for ctest ended alone, by SIGTERM and by SIGKILL, while the test runs processes
#    of its own.
for signal in TERM KILL; do
  start_under_standin bash -c 'sleep 300 & sleep 300 & wait'
  if ! pid_where '$5 == "sleep" && $6 == 300 && ++n == 2' >/dev/null; then
    fail "ctest gone ($signal): the test did not start"
  else
    kill "-$signal" "$standin"
    wait "$standin" 2>/dev/null  # without the shell's note of how it ended
    for _ in $(seq 50); do
      left="$(left_behind)"
      [[ -n "$left" ]] || break
      sleep 0.1
    done
    [[ -z "$left" ]] || fail "ctest gone ($signal): left 5 s after:"$'\n'"$left"
  fi
  clear_all
done

# 3. Ctrl+Z and fg: the stand-in's process group stopped and resumed, rounds of different lengths,
#    while the test runs for some 5 s.
start_under_standin bash -c 'for _ in $(seq 50); do sleep 0.1; done; echo finished; exit 3'
pid_where "\$2 == 1 && \$3 == $standin && \$1 != $standin" >/dev/null  # the watcher runs
for pause in 0.1 0.6 0.2 1.2 0.3 0.05; do
  sleep "$pause"
  kill -TSTP -- "-$standin"
  pid_where "\$1 == $standin && \$4 ~ /^T/" >/dev/null || fail "Ctrl+Z and fg: the stand-in did not stop"
  sleep "$pause"
  kill -CONT -- "-$standin"
done
wait "$standin"
status=$?
if ((status != 3)) || ! grep -qx finished "$work/standin.out"; then
  fail "Ctrl+Z and fg: the test ended with status $status, not 3 after its end:"
  cat "$work/standin.out"
fi
clear_all

((failed == 0)) && echo "passed"
exit "$failed"
