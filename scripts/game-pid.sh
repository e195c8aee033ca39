#!/usr/bin/env bash
# game-pid.sh — prints the process id of every running game, one per line, lowest first, found the
# way Tallowick finds it: a process whose name is fm.exe, or whose command line starts with a Unix or
# Windows path to a file named fm.exe (letter case aside). The name is the one in /proc/PID/stat,
# the main thread's: under Wine the game may rename that thread, so `pgrep -x fm.exe` can miss the
# game; a launcher that started it is not named. A process whose main thread has ended (a zombie
# leader) is listed while another of its threads lives, its command line read through that
# thread; with no thread alive it has ended, not yet reaped by its parent, and is not listed.
#
#   TALLOWICK_GAME_PID=$(scripts/game-pid.sh | head -n 1)
#
# Every process is looked at by the shell's own built-ins, results passed back in variables: a
# command substitution per process would start a subshell each, seconds on a desktop's few hundred
# processes, and would drop a command line's trailing newlines that the program keeps.
set -uo pipefail
shopt -s nocasematch nullglob
LC_ALL=C  # letter case compared in ASCII, as the program does

# Sets name and state from a task's stat file: the name stands between the first '(' and the last
# ')' (it may hold blanks and parentheses), the state letter one blank after it. Fails when the
# file cannot be read (the task has gone) or holds no such line.
read_stat() {
  local stat=""
  { IFS= read -r -d '' stat <"$1"; } 2>/dev/null
  [[ "$stat" == *")"* ]] || return 1
  local head="${stat%)*}" tail="${stat##*)}"
  [[ "$head" == *"("* && ${#tail} -ge 2 ]] || return 1
  name="${head#*(}"
  state="${tail:1:1}"
}

# True when the state read last is Z or X: the task is dead, or ended and not yet reaped.
exited() {
  [[ "$state" == [ZXx] ]]
}

# Sets task to a task of process $1 that has not exited, other than $2: the leader when it lives,
# else the lowest live thread id. Fails when no task lives.
live_task() {
  local pid="$1" except="${2:-}" name state path tid
  task=""
  if [[ "$pid" != "$except" ]] && read_stat "/proc/$pid/task/$pid/stat" && ! exited; then
    task="$pid"
    return 0
  fi
  for path in /proc/"$pid"/task/*; do
    tid="${path##*/}"
    [[ "$tid" != "$pid" && "$tid" != "$except" ]] || continue
    [[ -z "$task" ]] || ((tid < task)) || continue
    if read_stat "$path/stat" && ! exited; then
      task="$tid"
    fi
  done
  [[ -n "$task" ]]
}

# Sets command to the first word of a command line file (the words are separated by NUL bytes),
# kept whole, trailing newlines included.
read_first_word() {
  command=""
  { IFS= read -r -d '' command <"$1"; } 2>/dev/null
}

for dir in /proc/[0-9]*; do
  pid="${dir#/proc/}"
  read_stat "$dir/stat" || continue  # gone meanwhile
  if ! exited; then
    read_first_word "$dir/cmdline"
  else
    # The leader has ended; the process has ended only when no other task lives.
    live_task "$pid" || continue
    read_first_word "$dir/task/$task/cmdline"
    # A thread that ended meanwhile leaves an empty command line: once more through another.
    if [[ -z "$command" ]] && live_task "$pid" "$task"; then
      read_first_word "$dir/task/$task/cmdline"
    fi
  fi
  file="${command##*[/\\]}"
  if [[ "$name" == "fm.exe" || "$file" == "fm.exe" ]]; then
    echo "$pid"
  fi
done | sort -n
