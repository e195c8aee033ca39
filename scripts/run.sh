#!/usr/bin/env bash
# Installs what is missing, builds Tallowick (Release, into build/) and starts it. With no
# graphical display it starts the headless host instead and prints the address to open in a
# browser. Arguments are passed on to the program.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

"$root/scripts/install-deps.sh"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C build

# Demo game: the game simulator will be started here (in the background, stopped on exit) so that
# Connect has a game to attach to. Until it exists the program runs without a game.

if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
  exec "$root/build/tallowick" "$@"
fi
echo "No graphical display found: starting the headless host; open the address below in a browser."
exec "$root/build/tallowick-host" "$@"
