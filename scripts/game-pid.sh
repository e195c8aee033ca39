#!/usr/bin/env bash
# game-pid.sh — prints the process id of every running game, one per line, lowest first, found the
# way Tallowick finds it: a process whose name is fm.exe, or whose command line starts with a Unix or
# Windows path to a file named fm.exe (letter case aside). Under Wine the name is the main thread's,
# which the game may rename, so `pgrep -x fm.exe` can miss the game; a launcher that started it is
# not named. A process whose main thread has ended is read through a thread that lives on.
#
#   TALLOWICK_GAME_PID=$(scripts/game-pid.sh | head -n 1)
set -uo pipefail
shopt -s nocasematch nullglob

# The first word of a command line file (the words are separated by NUL bytes).
first_word() {
  local word=""
  IFS= read -r -d '' word <"$1" 2>/dev/null
  printf '%s' "$word"
}

for dir in /proc/[0-9]*; do
  pid="${dir#/proc/}"
  name="$(cat "$dir/comm" 2>/dev/null)" || continue
  command="$(first_word "$dir/cmdline")"
  if [[ -z "$command" ]]; then
    for task in "$dir"/task/*; do
      command="$(first_word "$task/cmdline")"
      [[ -z "$command" ]] || break
    done
  fi
  file="${command##*[/\\]}"
  if [[ "$name" == "fm.exe" || "$file" == "fm.exe" ]]; then
    echo "$pid"
  fi
done | sort -n
