#!/usr/bin/env bash
# Installs what is missing, builds Tallowick (Release, into build/) and starts it. With no
# graphical display it starts the headless host instead and prints the address to open in a
# browser. Arguments are passed on to the program.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

"$root/scripts/install-deps.sh"
# shellcheck source=project-node.sh
source "$root/scripts/project-node.sh"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C build

# Demo game: the game simulator with a generated world of 5000 players (the supported build, game
# date 2026-09-01) runs in the background so that Connect has a game to attach to, with a demo
# profile (build/demo-profile: the game's "games" folder with save files and a "graphics" folder)
# that the program sees as USERPROFILE. The program gets the demo's process id in
# TALLOWICK_GAME_PID and attaches to that process only, never to a real game running beside it,
# nor to a process given the same id once the demo has ended.
# It is stopped when the program exits. TALLOWICK_NO_DEMO=1 leaves it out (to attach to the real
# game instead, see README.md).
program="$root/build/tallowick"
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  program="$root/build/tallowick-host"
  echo "No graphical display found: starting the headless host. Open the address it prints"
  echo "(http://127.0.0.1:PORT/?token=...) in a browser: the token is this run's key, and calls"
  echo "without it are refused."
fi
if [[ -n "${TALLOWICK_NO_DEMO:-}" ]]; then
  exec "$program" "$@"
fi

profile="$root/build/demo-profile"
fm_folder="$profile/Documents/Sports Interactive/Football Manager 27"
demo_dir="$root/build/demo-game"
mkdir -p "$fm_folder/graphics" "$fm_folder/games" "$demo_dir"
log="$demo_dir/fm.log"
fifo="$demo_dir/stdin"
rm -f "$fifo" "$log"
mkfifo "$fifo"
# The simulator ends when its standard input closes: the pipe stays open on descriptor 3 until
# this script ends.
"$root/build/fm.exe" --generate 5000 --dir "$demo_dir" --saves "$fm_folder/games" \
  <"$fifo" >"$log" 2>&1 &
demo_pid=$!
exec 3>"$fifo"
rm -f "$fifo"
stop_demo() {
  exec 3>&-
  kill "$demo_pid" 2>/dev/null || true
  wait "$demo_pid" 2>/dev/null || true
}
trap stop_demo EXIT
for _ in $(seq 1 300); do
  grep -qx ready "$log" 2>/dev/null && break
  if ! kill -0 "$demo_pid" 2>/dev/null; then
    echo "The demo game did not start:" >&2
    cat "$log" >&2
    exit 1
  fi
  sleep 0.1
done
echo "Demo game running (fm.exe, pid $demo_pid, 5000 players); press Connect in the program."

# The program runs in the background so that an interrupt or a stop of this script reaches it as
# SIGTERM (background commands of a script ignore SIGINT); the demo game stops after it.
USERPROFILE="$profile" TALLOWICK_GAME_PID="$demo_pid" "$program" "$@" &
program_pid=$!
trap 'kill -TERM "$program_pid" 2>/dev/null || true' INT TERM
status=0
wait "$program_pid" || status=$?
if kill -0 "$program_pid" 2>/dev/null; then
  wait "$program_pid" || status=$?
fi
exit "$status"
