#!/usr/bin/env bash
# game_pid_script.sh — scripts/game-pid.sh beside a game and 2,000 other processes: it names the
# game and each process whose command line starts with a path to fm.exe, and no process that the
# program would not take, and it prints how long it took. Run in a PID namespace of its own (ctest runs it
# under tests/launchers/own_pid_namespace.sh), so that no game on the machine is listed.
# The 2,000 other processes are copies of one shell, each waiting on a pipe, in a process group of
# their own: a sleep started for each takes twice as long, minutes on a loaded machine. The whole
# run has GAME_PID_SCRIPT_SECONDS (90, within ctest's limit) and then fails, saying where it stood;
# however it ends, those processes and the simulator end with it.
#
#   game_pid_script.sh FM_EXE
#
# Exits 77 (skipped) outside a PID namespace of its own.
set -uo pipefail
if ((PPID != 1)); then
  echo "not in a PID namespace of its own: skipped (a game on this machine would be listed)"
  exit 77
fi
fm_exe="$1"
game_pid_script="$(dirname "$(realpath "$0")")/../../scripts/game-pid.sh"
limit="${GAME_PID_SCRIPT_SECONDS:-90}"
deadline=$((SECONDS + limit))
stood="starting the simulator"  # where the run stands, said when the limit ends it
others=""  # the process group of the 2,000 other processes
work="$(mktemp -d)"
# Once its end is said, the run is quiet: the shell's notes of the processes killed here aside.
trap 'exec 3>&- 2>/dev/null; [[ -z "$others" ]] || kill -KILL -- "-$others"
      kill -KILL $(jobs -p); wait; rm -rf "$work"' EXIT

# Ends the run once its limit has passed, with where it stood.
within_limit() {
  ((SECONDS < deadline)) && return 0
  echo "FAILED: not done within $limit s, $stood"
  exit 1
}

# The game: the simulator, which ends when its standard input closes.
mkfifo "$work/to_game"
"$fm_exe" --generate 50 --dir "$work" <"$work/to_game" >"$work/game.out" 2>&1 &
game=$!
exec 3>"$work/to_game"
for _ in $(seq 1 100); do
  grep -qx ready "$work/game.out" && break
  within_limit
  sleep 0.1
done
grep -qx ready "$work/game.out" || { echo "FAILED: the simulator did not start"; cat "$work/game.out"; exit 1; }

# Processes named "sleep" whose command line's first word is the text given: listed or not.
stood="starting the processes named like the game"
expected=("$game")
forms=()
while IFS='|' read -r listed first_word; do
  printf -v first_word '%b' "$first_word"
  (exec -a "$first_word" sleep 1000) &
  forms+=("$!")
  [[ "$listed" == no ]] || expected+=("$!")
done <<'FORMS'
yes|/games/fm.exe
yes|C:\\Games\\FM.EXE
yes|fm.exe
no|/games/fm.exe\n
no|/games/fm.exe\x20
no|/games/fm.exe.bak
no|/games/fm.exe/launcher
FORMS
# Until each form runs sleep: before that it is a subshell with this script's command line.
for pid in "${forms[@]}"; do
  until [[ "$(cat "/proc/$pid/comm")" == sleep ]]; do
    within_limit
    sleep 0.1
  done
done
mkfifo "$work/idle"
setsid bash -c 'for _ in {1..2000}; do { read -r <>"$1"; } & done; wait' - "$work/idle" &
others=$!
running=0
until ((running == 2001)); do
  stood="starting 2,000 other processes: $((running > 0 ? running - 1 : 0)) running"
  within_limit
  sleep 0.2
  running="$(pgrep -c -s "$others")"
done

processes=(/proc/[0-9]*)
start=${EPOCHREALTIME/./}
stood="running game-pid.sh beside ${#processes[@]} processes"
answer="$(timeout $((deadline - SECONDS)) "$game_pid_script")"
(($? != 124)) || within_limit
took=$((${EPOCHREALTIME/./} - start))
printf 'game-pid.sh beside %d processes: %d.%02d s\n' "${#processes[@]}" $((took / 1000000)) $((took / 10000 % 100))

wanted="$(printf '%s\n' "${expected[@]}" | sort -n)"
if [[ "$answer" != "$wanted" ]]; then
  echo "FAILED: game-pid.sh listed"
  echo "$answer"
  echo "where the program takes"
  echo "$wanted"
  exit 1
fi
echo "PASS: game-pid.sh listed the game and the paths to fm.exe, nothing else"
