#!/usr/bin/env bash
# Runs the end-to-end suite under Wine (build/tests/wine_e2e_tests) against the Windows build of
# the simulator (build-windows/, made with tools/fmsim/windows). It runs in a PID namespace of its
# own, so that the tests find no other game and wineserver ends with them, and makes one Wine
# prefix for the run in a temporary folder. Arguments go to the test program (for example
# --gtest_filter=...).
#
#   tests/wine/run.sh [gtest arguments]      build/ and build-windows/ must be built
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
if [[ $$ -ne 1 ]]; then
  exec unshare --pid --fork --mount-proc "${BASH_SOURCE[0]}" "$@"
fi
source "$root/tests/wine/wine_prefix.sh"

export TALLOWICK_WINDOWS_BUILD="${TALLOWICK_WINDOWS_BUILD:-$root/build-windows}"
work="$(mktemp -d)"
export WINEPREFIX="$work/prefix"
trap '/usr/lib/wine/wineserver -k 2>/dev/null; rm -rf "$work"' EXIT
wine_environment
make_wine_prefix || exit 1
"$root/build/tests/wine_e2e_tests" "$@"
