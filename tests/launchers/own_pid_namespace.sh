#!/usr/bin/env bash
# own_pid_namespace.sh — runs a command in a PID namespace of its own, with its own /proc, so that
# a test that starts the game simulator sees only the simulators it starts: the program attaches
# to the first process named fm.exe, and the machine may run another game (the demo game of
# run.sh, the real game, another test run) that a test must neither find nor touch.
#
#   own_pid_namespace.sh COMMAND [ARGUMENTS...]
#
# As root it uses `unshare --pid`; otherwise a user namespace mapped to root. Inside, this shell is
# the namespace's first process: the command runs as its child, so an orphaned child is reaped
# here, and whatever the command leaves running ends with the namespace. Process ids restart in
# every namespace, so names made from one (a test's temporary folder) would meet those of a test
# beside it: the command gets a temporary folder of its own (TMPDIR and gtest's TEST_TMPDIR),
# removed when it ends. When neither namespace can be made, the command runs as it is, after one
# line on standard error (TALLOWICK_NO_NAMESPACE_NOTE=1 leaves that line out: the caller said it).
# The namespace ends, too, once the process that started this script (ctest) has gone, and when
# ctest stops it past its TIMEOUT; Ctrl+Z and `fg` in a terminal stop and resume it (see
# watch_namespace).
set -uo pipefail

if [[ "${TALLOWICK_IN_OWN_PID_NAMESPACE:-}" == 1 ]]; then
  unset TALLOWICK_IN_OWN_PID_NAMESPACE
  private_tmp="$(mktemp -d "${TMPDIR:-/tmp}/tallowick-ns.XXXXXX")" || exit 1
  export TMPDIR="$private_tmp" TEST_TMPDIR="$private_tmp"
  "$@"
  status=$?
  rm -rf "$private_tmp"
  exit "$status"
fi

# Sets state, parent and start_time from /proc/PID/stat; fails once PID has gone. The name, the
# second field, is in parentheses and may hold blanks and parentheses itself: the fields are read
# after the last ")". The start time (the 22nd field) tells a process from one given its pid later.
read_stat() {
  local stat="" fields
  read -r -d '' stat 2>/dev/null <"/proc/$1/stat"
  [[ -n "$stat" ]] || return 1
  read -r -a fields <<<"${stat##*)}"
  state="${fields[0]}" parent="${fields[1]}" start_time="${fields[19]}"
}

# Whether process PID is still the one that started at START_TIME, not yet ended.
is_process() {
  read_stat "$1" && [[ "$start_time" == "$2" && "$state" != [ZX] ]]
}

# Kills process PID if it is still the one that started at START_TIME.
kill_process() {
  ! is_process "$1" "$2" || kill -KILL "$1" 2>/dev/null
}

# The namespace's watcher: kills its unshare (NAMESPACE, started at NAMESPACE_START) once the
# process that started this script (STARTER, started at STARTER_START: ctest) has gone, however it
# went, or once unshare is stopped while ctest is not; returns when unshare has gone. It looks every
# half second, so a test whose ctest was ended by a signal, or killed, ends within a second, and it
# signals nothing but that unshare: a process given its pid later is left alone.
# ctest ends a test past its TIMEOUT by stopping each of its processes and then killing them one by
# one, with a scan of /proc for each: minutes beside thousands of processes. Run outside the test's
# processes, this kills unshare as soon as ctest has stopped it, and the whole namespace with it.
# Ctrl+Z in a terminal stops ctest, the test and this watcher alike (all in ctest's process group),
# and `fg` resumes them all, in no set order: the test goes on. So a stopped unshare beside a running
# ctest counts only when seen on two looks half a second apart with no SIGCONT to the watcher from
# the first to the second; with no STARTER (this script is a namespace's first process), only that.
watch_namespace() {
  local namespace="$1" namespace_start="$2" starter="$3" starter_start="$4"
  local resumed=0 first_look="" before namespace_state starter_state
  trap 'resumed=$((resumed + 1))' CONT
  while :; do
    before="$resumed"
    is_process "$namespace" "$namespace_start" || return 0
    namespace_state="$state" starter_state=R
    if [[ -n "$starter" ]]; then
      is_process "$starter" "$starter_start" || break
      starter_state="$state"
    fi
    if [[ "$namespace_state" != T || "$starter_state" == [Tt] ]]; then
      first_look=""
    elif [[ "$first_look" == "$resumed" ]]; then
      break
    else
      first_look="$before"
    fi
    sleep 0.5
  done
  kill_process "$namespace" "$namespace_start"
}

# The process that started this script (ctest) and its start time, read while it is still this
# script's parent: a process given its pid later is not taken for it. None when this script is a
# namespace's first process (its parent is outside).
starter="" starter_start=""
if ((PPID != 0)); then
  starter="$PPID"
  read_stat "$starter" && starter_start="$start_time"
  read_stat $$ && [[ "$parent" == "$starter" ]] || starter_start=""
fi

# --kill-child: when unshare is killed, the namespace goes with it. unshare ignores SIGTERM and
# SIGINT while it waits, so a signal to this script kills it instead, and it dies with this
# script (setpriv --pdeathsig): a test's timeout kills the namespace by either.
for form in "--pid" "--user --map-root-user --pid"; do
  # shellcheck disable=SC2086  # the form is a list of options
  if unshare $form --fork --mount-proc --kill-child true 2>/dev/null; then
    TALLOWICK_IN_OWN_PID_NAMESPACE=1 setpriv --pdeathsig KILL \
      unshare $form --fork --mount-proc --kill-child "${BASH_SOURCE[0]}" "$@" <&0 &
    namespace=$!
    # Its start time, read while it is this script's child (no other pid is): once it has ended,
    # neither the watcher nor the trap below signals a process given its pid.
    namespace_start=""
    read_stat "$namespace" && [[ "$parent" == "$$" ]] && namespace_start="$start_time"
    # Left to the system's first process at once, with none of the test's files open.
    (watch_namespace "$namespace" "$namespace_start" "$starter" "$starter_start" \
       </dev/null >/dev/null 2>&1 &)
    trap 'kill_process "$namespace" "$namespace_start"' HUP INT TERM
    wait "$namespace"
    status=$?
    # A signal to this script cuts the wait short; the killed namespace's status comes from a second.
    ((status <= 128)) || { wait "$namespace"; status=$?; }
    exit "$status"
  fi
done
if [[ "${TALLOWICK_NO_NAMESPACE_NOTE:-}" != 1 ]]; then
  echo "no PID namespace can be made here (no root, no user namespaces): the test runs beside" \
       "every other process, and a game running on this machine can meet it" >&2
fi
exec "$@"
