# Sourced by tests/wine/run.sh and bench/wine_connect.sh: the Wine environment of the tests and
# the making of a fresh prefix. Call both inside a PID namespace of the caller's own, so that
# wineserver and Wine's services end with it.

# Wine as the tests run it: Debian's 64-bit loader, no display, no messages, no .NET or Gecko.
wine_environment() {
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY WAYLAND_DISPLAY
}

# Makes the prefix WINEPREFIX (wineboot --init, then wineserver -w) and replaces its Documents
# links into $HOME with real folders, so that nothing the Windows programs save lands in $HOME.
# Prints how long it took; fails with Wine's output.
make_wine_prefix() {
  local start log
  start=$(date +%s%N)
  log="$(mktemp)"
  if ! { /usr/lib/wine/wine64 wineboot --init && /usr/lib/wine/wineserver -w; } >"$log" 2>&1; then
    cat "$log"
    rm -f "$log"
    echo "making the Wine prefix failed"
    return 1
  fi
  rm -f "$log"
  local documents
  for documents in "$WINEPREFIX"/drive_c/users/*/Documents; do
    if [[ -L "$documents" ]]; then rm "$documents" && mkdir "$documents"; fi
  done
  echo "Wine prefix made in $((($(date +%s%N) - start) / 1000000)) ms"
}
