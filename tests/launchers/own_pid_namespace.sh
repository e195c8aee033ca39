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

# Kills process PID once it is stopped; returns when it has gone. ctest ends a test past its
# TIMEOUT by stopping each of its processes and then killing them one by one, with a scan of
# /proc for each: minutes beside thousands of processes. Run outside the test's processes, this
# kills unshare as soon as ctest has stopped it, and the whole namespace with it. A namespace
# stopped by other means (Ctrl+Z in a terminal) ends the same way.
kill_when_stopped() {
  local state
  # The name in the stat file is "unshare", without blanks: the state is the third field.
  while read -r _ _ state _ 2>/dev/null <"/proc/$1/stat"; do
    [[ "$state" != T ]] || { kill -KILL "$1"; return; }
    sleep 0.5
  done
}

# --kill-child: when unshare is killed, the namespace goes with it. unshare ignores SIGTERM and
# SIGINT while it waits, so a signal to this script kills it instead, and it dies with this
# script (setpriv --pdeathsig): a test's timeout kills the namespace by either.
for form in "--pid" "--user --map-root-user --pid"; do
  # shellcheck disable=SC2086  # the form is a list of options
  if unshare $form --fork --mount-proc --kill-child true 2>/dev/null; then
    TALLOWICK_IN_OWN_PID_NAMESPACE=1 setpriv --pdeathsig KILL \
      unshare $form --fork --mount-proc --kill-child "${BASH_SOURCE[0]}" "$@" <&0 &
    namespace=$!
    # Left to the system's first process at once, with none of the test's files open.
    (kill_when_stopped "$namespace" </dev/null >/dev/null 2>&1 &)
    trap 'kill -KILL "$namespace" 2>/dev/null' HUP INT TERM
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
