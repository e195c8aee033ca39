#!/usr/bin/env bash
# The connect command against the simulator under Wine beside the native one: bench_connect over
# the same generated world (100,000 players and 1 GiB of padding unless told otherwise), once with
# build/fm.exe and once with build-windows/fm.exe started by /usr/lib/wine/wine64 in a fresh
# prefix, in a PID namespace of its own. Prints both runs' figures; asserts nothing.
#
#   bench/wine_connect.sh [--players N] [--pad-mib M] [--connects K]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [[ $$ -ne 1 ]]; then
  exec unshare --pid --fork --mount-proc "${BASH_SOURCE[0]}" "$@"
fi
source "$root/tests/wine/wine_prefix.sh"

args=(--players 100000 --pad-mib 1024 --connects 3 "$@")
work="$(mktemp -d)"
export WINEPREFIX="$work/prefix"
trap '/usr/lib/wine/wineserver -k 2>/dev/null; rm -rf "$work"' EXIT
wine_environment
make_wine_prefix

# bench_connect starts the simulator it is given; this one starts the Windows build under Wine.
cat >"$work/fm.exe" <<SH
#!/bin/sh
exec /usr/lib/wine/wine64 "$root/build-windows/fm.exe" "\$@"
SH
chmod +x "$work/fm.exe"

echo "===== native: build/fm.exe ====="
"$root/build/bench/bench_connect" "$root/build/fm.exe" "${args[@]}"
echo "===== under Wine: build-windows/fm.exe ====="
"$root/build/bench/bench_connect" "$work/fm.exe" "${args[@]}"
