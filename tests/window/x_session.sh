# x_session.sh — sourced by the window tests: a virtual X server to open the window on, an empty
# home folder, and the game simulator beside the window.

# Outside a virtual X server: runs the calling script again inside a new one (1600x1000) for at
# most SECONDS and exits with its status. Two servers started at once by other tests can race for
# one display number; the inside reports that as 75 and the attempt is repeated. The server keeps
# its settings when its last client leaves (-noreset), so that one set by a short client before the
# window connects (`xset r off`) holds. Inside: waits until the display answers (75 when it does
# not).
#   in_virtual_display SECONDS "$0" "$@"
in_virtual_display() {
  local seconds="$1"
  shift
  if [[ "${X_SESSION_INSIDE:-}" != 1 ]]; then
    local attempt rc inside
    # A signal that ends this script is passed on (timeout hands it to the run inside), so that
    # the run inside ends its window as well.
    trap '[[ -z "${inside:-}" ]] || kill -TERM "$inside" 2>/dev/null' HUP INT TERM
    for attempt in 1 2 3; do
      timeout "$seconds" xvfb-run -a -s "-noreset -screen 0 1600x1000x24" env X_SESSION_INSIDE=1 "$@" <&0 &
      inside=$!
      rc=0
      wait "$inside" || rc=$?
      # A signal cuts the wait short while the run still ends its window: wait for its status.
      while ((rc > 128)) && kill -0 "$inside" 2>/dev/null; do
        rc=0
        wait "$inside" || rc=$?
      done
      [[ "$rc" == 75 ]] || exit "$rc"
      echo "virtual display not reachable (attempt $attempt), retrying" >&2
      sleep 1
    done
    exit 1
  fi
  local _
  for _ in $(seq 1 50); do
    xdpyinfo >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  exit 75
}

# Points HOME, the XDG folders and USERPROFILE into the folder WORK; the profile has the game's
# games folder, whose path is left in game_saves.
use_empty_home() {
  export HOME="$1/home" XDG_DATA_HOME="$1/data" XDG_CONFIG_HOME="$1/config" \
    XDG_CACHE_HOME="$1/cache" USERPROFILE="$1/profile"
  game_saves="$USERPROFILE/Documents/Sports Interactive/Football Manager 27/games"
  mkdir -p "$HOME" "$game_saves"
}

# Starts the game simulator FM_EXE with a world of PLAYERS players in WORK/game and waits until it
# is ready; it ends when its standard input (file descriptor 3 of the caller) closes. With SAVES,
# a folder, the simulator keeps its save there (where a write's save backup reads it). Sets
# game_pid; the caller's EXIT trap should close descriptor 3 and kill it.
#   start_game FM_EXE PLAYERS WORK [SAVES]
start_game() {
  local log="$3/game.log"
  mkfifo "$3/game-in"
  "$1" --generate "$2" --dir "$3/game" ${4:+--saves "$4"} <"$3/game-in" >"$log" 2>&1 &
  game_pid=$!
  exec 3>"$3/game-in"
  local _
  for _ in $(seq 1 100); do
    grep -qx ready "$log" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "FAIL: the game simulator did not start" >&2
  cat "$log" >&2
  return 1
}

# Ends the window's program PID with every process of its process group, the web and network
# processes of its web view among them, even when they are stopped or no longer its children. The
# program must have been started in a group of its own, led by it: `setsid PROGRAM ... &`, or
# `exec setsid PROGRAM ...` in a coprocess. Meant for the caller's EXIT trap, which runs however
# the script ends: passed, failed, out of time, or by a signal.
#   end_window PID
end_window() {
  [[ -z "$1" ]] || kill -KILL -- "-$1" 2>/dev/null || true
}

# The X window id of the top-level window titled "Tallowick", or nothing.
tallowick_window() {
  xwininfo -root -tree 2>/dev/null | awk '/^ *0x[0-9a-f]+ "Tallowick":/ { print $1; exit }'
}
