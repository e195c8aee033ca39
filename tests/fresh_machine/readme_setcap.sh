#!/usr/bin/env bash
# readme_setcap.sh — the README's lines that give the two programs the right to read the game's
# memory (`setcap cap_sys_ptrace+ep ...`), run as printed on copies of build/tallowick and
# build/tallowick-host in a temporary folder, then read back with getcap: both copies must hold
# cap_sys_ptrace, effective and permitted. The lines are taken from README.md itself, so a line
# that Debian's setcap refuses, or one that leaves a program out, fails here.
#
#   readme_setcap.sh README.md TALLOWICK TALLOWICK_HOST
#
# It needs root (setting a file capability) and setcap and getcap (libcap2-bin); without them it
# says so and exits 77 (skipped). The leading `sudo` of a line is dropped: root needs none.
set -uo pipefail
if (($# != 3)); then
  echo "usage: $0 README.md TALLOWICK TALLOWICK_HOST" >&2
  exit 2
fi
readme="$1"
window_program="$2"
host_program="$3"

if [[ $(id -u) -ne 0 ]]; then
  echo "skipped: setting a file capability needs root"
  exit 77
fi
PATH="$PATH:/usr/sbin:/sbin"
for tool in setcap getcap; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: no $tool here (Debian package libcap2-bin)"
    exit 77
  fi
done

work="$(mktemp -d "${TMPDIR:-/tmp}/tallowick-setcap.XXXXXX")" || exit 1
trap 'rm -rf "$work"' EXIT
mkdir "$work/build"
cp "$window_program" "$work/build/tallowick" && cp "$host_program" "$work/build/tallowick-host" ||
  exit 1

# The lines of its code blocks and its inline code that run setcap.
mapfile -t lines < <(
  grep -E '^[[:space:]]*(sudo[[:space:]]+)?setcap[[:space:]]' "$readme"
  grep -oE '`(sudo[[:space:]]+)?setcap[[:space:]][^`]*`' "$readme" | tr -d '`'
)
if ((${#lines[@]} == 0)); then
  echo "FAILED: README.md has no setcap line"
  exit 1
fi
status=0
for line in "${lines[@]}"; do
  command="$(sed -E 's/^[[:space:]]*(sudo[[:space:]]+)?//' <<<"$line")"
  echo "README: $line"
  # Run from a folder that holds build/ with the copies, as the README runs from the repository.
  if ! (cd "$work" && bash -c "$command" 2>&1); then
    echo "FAILED: the line fails as printed"
    status=1
  fi
done

for program in tallowick tallowick-host; do
  read_back="$(cd "$work" && getcap "build/$program")"
  echo "getcap: ${read_back:-build/$program (none)}"
  if [[ "$read_back" != "build/$program cap_sys_ptrace=ep" ]]; then
    echo "FAILED: build/$program does not hold cap_sys_ptrace=ep"
    status=1
  fi
done
((status == 0)) && echo "passed"
exit "$status"
