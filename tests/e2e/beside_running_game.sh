#!/usr/bin/env bash
# beside_running_game.sh — end-to-end tests beside a game they did not start. Starts the simulator
# as that game (a small generated world, started before the tests, so it is the first fm.exe),
# runs a part of the end-to-end tests the way ctest runs them (through the launcher ctest puts
# before the test program), and passes when they pass and the game is left as it was: still
# running, still answering, and the memory of its objects (players, contracts, the game date)
# byte for byte as before. The whole check runs in a PID namespace of its own, so its game is
# "outside" only for the tests it runs: nothing else on the machine meets it.
#
#   beside_running_game.sh FM_EXE GTEST_FILTER [LAUNCHER...] TEST_PROGRAM
#
# Exits 77 (skipped) when no PID namespace can be made here.
set -uo pipefail
if (($# < 3)); then
  echo "usage: $0 FM_EXE GTEST_FILTER [LAUNCHER...] TEST_PROGRAM" >&2
  exit 2
fi

if [[ "${BESIDE_GAME_INSIDE:-}" != 1 ]]; then
  own_pid_namespace="$(dirname "${BASH_SOURCE[0]}")/../launchers/own_pid_namespace.sh"
  # The launcher says so on standard error when it cannot make a namespace.
  if [[ -n "$(TALLOWICK_NO_NAMESPACE_NOTE= "$own_pid_namespace" true 2>&1)" ]]; then
    echo "no PID namespace can be made here: skipped (a game started here would meet other tests)"
    exit 77
  fi
  BESIDE_GAME_INSIDE=1 exec "$own_pid_namespace" "$0" "$@"
fi
unset BESIDE_GAME_INSIDE

fm_exe="$1"
filter="$2"
shift 2
work="$(mktemp -d)"
game_pid=""
cleanup() {  # the namespace ends with this script, and the game with it
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*"
  exit 1
}

# The game's standard input and output through named pipes on descriptors 3 and 4 (a coprocess's
# descriptors would be closed in the command substitutions below).
mkdir -p "$work/game"
mkfifo "$work/to_game" "$work/from_game"
"$fm_exe" --generate 300 --seed 11 --dir "$work/game" --dump-world "$work/world.json" \
  <"$work/to_game" >"$work/from_game" 2>"$work/game.err" &
game_pid=$!
disown "$game_pid"
exec 3>"$work/to_game" 4<"$work/from_game"
IFS= read -r -t 60 -u 4 first || true
[[ "$first" == ready ]] || fail "the outside game did not start: $(cat "$work/game.err")"

answer=""
ask() {  # one command line to the game; its answer line in $answer
  answer=""
  echo "$1" >&3 && IFS= read -r -t 10 -u 4 answer
}

ask info
date_cell="$(grep -oE '"date_cell":"0x[0-9a-f]+"' <<<"$answer" | grep -oE '0x[0-9a-f]+')"
[[ -n "$date_cell" ]] || fail "the outside game gave no date cell: $answer"

# The memory of every mapping that holds a player object, a contract or the date cell.
objects_hash() {
  local -a wanted=()
  local text
  text="$(grep -oE '"(contract_)?addr":"0x[0-9a-f]+"' "$work/world.json" | grep -oE '0x[0-9a-f]+')"
  mapfile -t wanted <<<"$text"
  wanted+=("$date_cell")
  ((${#wanted[@]} > 300)) || { echo "no object addresses"; return; }
  local range start end address hit
  while read -r range _; do
    start=$((16#${range%-*}))
    end=$((16#${range#*-}))
    hit=0
    for address in "${wanted[@]}"; do
      if ((address >= start && address < end)); then hit=1; break; fi
    done
    ((hit)) || continue
    echo "$range"
    dd if="/proc/$game_pid/mem" iflag=skip_bytes,count_bytes skip="$start" count=$((end - start)) \
       bs=1M status=none | sha256sum
  done <"/proc/$game_pid/maps"
}

before="$(objects_hash)"
[[ "$before" == *-* ]] || fail "the outside game's objects were not found: $before"

# An empty launcher argument (a test program with none) is no word of the command.
command=()
for word in "$@"; do [[ -n "$word" ]] && command+=("$word"); done
"${command[@]}" --gtest_filter="$filter" 2>&1 3>&- 4<&-
tests_status=$?

if ! kill -0 "$game_pid" 2>/dev/null || [[ "$(awk '{print $3}' "/proc/$game_pid/stat")" == Z ]]; then
  fail "the outside game is no longer running"
fi
ask info && [[ "$answer" == "ok "* ]] || fail "the outside game no longer answers"
after="$(objects_hash)"
[[ "$after" == "$before" ]] || fail "the outside game's memory changed"
echo "the outside game (pid $game_pid) is still running, its objects unchanged"
((tests_status == 0)) || fail "the end-to-end tests failed beside the outside game"
echo "passed"
