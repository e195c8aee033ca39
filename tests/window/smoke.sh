#!/usr/bin/env bash
# smoke.sh — opens the real `tallowick` window on a virtual X server with an empty home folder,
# waits for a top-level window titled "Tallowick", and lets the program's own --self-check test
# the page, local storage and the command bridge from inside the page (it closes the window when
# done). Passes when the window appeared, the check passed, the program exited with 0 and the
# set-up step created snapshots.db in the temporary data folder.
# Usage: smoke.sh path/to/tallowick [screenshot.png]   (the screenshot needs xwd and convert)
set -euo pipefail

bin="$(realpath "$1")"
shot="${2:-}"

if [[ "${SMOKE_INSIDE_X:-}" != 1 ]]; then
  exec timeout 55 xvfb-run -a -s "-screen 0 1600x1000x24" env SMOKE_INSIDE_X=1 "$0" "$@"
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" \
  XDG_CACHE_HOME="$work/cache"
mkdir -p "$HOME"

"$bin" --self-check >"$work/out" 2>"$work/err" &
pid=$!

window=0
for _ in $(seq 1 300); do
  if xwininfo -root -tree 2>/dev/null | grep -q '"Tallowick"'; then
    window=1
    break
  fi
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if [[ "$window" == 1 && -n "$shot" ]] && command -v xwd >/dev/null; then
  sleep 2  # let the page draw
  xwd -root -silent >"$work/shot.xwd" || true
  if ! convert "xwd:$work/shot.xwd" "$shot" 2>/dev/null; then
    cp "$work/shot.xwd" "${shot%.*}.xwd"
    echo "screenshot kept as ${shot%.*}.xwd (convert could not read it)" >&2
  fi
fi

rc=0
wait "$pid" || rc=$?
cat "$work/out"
if [[ "$window" != 1 ]]; then
  echo "FAIL: no window titled Tallowick appeared" >&2
  cat "$work/err" >&2
  exit 1
fi
if [[ "$rc" != 0 ]] || ! grep -q '^self-check: ' "$work/out"; then
  echo "FAIL: tallowick --self-check exited with $rc" >&2
  cat "$work/err" >&2
  exit 1
fi
if [[ ! -f "$XDG_DATA_HOME/com.tallowick.app/snapshots.db" ]]; then
  echo "FAIL: the set-up step did not open snapshots.db in the data folder" >&2
  exit 1
fi
echo "PASS: window shown, set-up ran, page and command bridge answered"
