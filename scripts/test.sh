#!/usr/bin/env bash
# Installs what is missing, builds Tallowick (Release, into build/) and runs every test: the C++
# tests through ctest (unit, end-to-end and the window smoke test), the end-to-end tests under
# Wine against the Windows build of the simulator (cross-built into build-windows/), then the C++
# tests again under AddressSanitizer and UndefinedBehaviorSanitizer, each libFuzzer target for a
# short fixed time (TALLOWICK_FUZZ_SECONDS, 15 by default), the front end's unit tests (vitest)
# and the browser tests (headless Chromium against build/tallowick-host), and last the set-up of a
# fresh clone on a machine whose Node.js is too old for the front end. Every suite
# runs even when an earlier one fails; the exit status is non-zero when anything failed. The last
# line sums up the whole run as "N passed, M failed".
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
export NO_COLOR=1 FORCE_COLOR=0

log_dir="$(mktemp -d)"
trap 'rm -rf "$log_dir"' EXIT
passed=0
failed=0
failed_suites=()

# Each suite's header; the time a suite took is kept for the summary.
section_names=()
section_seconds=()
section_start=$SECONDS
section() {
  if ((${#section_names[@]})); then
    section_seconds+=($((SECONDS - section_start)))
  fi
  section_names+=("$1")
  section_start=$SECONDS
  printf '\n===== %s =====\n' "$1"
}

# Adds a suite's counts; a suite that failed without reporting a failed test counts as one failure.
tally() {  # name exit-status passed failed
  passed=$((passed + $3))
  local f=$4
  if (($2 != 0 && f == 0)); then f=1; fi
  failed=$((failed + f))
  if (($2 != 0 || f != 0)); then failed_suites+=("$1"); fi
}

section "Installing dependencies"
if ! "$root/scripts/install-deps.sh"; then
  echo "installing dependencies failed"
  echo "0 passed, 1 failed"
  exit 1
fi
echo "done"

# shellcheck source=project-node.sh
source "$root/scripts/project-node.sh"

section "Building (build/, Release)"
if ! { cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null && ninja -C build; }; then
  echo "the build failed"
  echo "0 passed, 1 failed"
  exit 1
fi

# Tests that start the game simulator run each in a PID namespace of their own (ctest's emulator
# for the C++ tests, the browser tests below), so a game running on this machine neither meets
# them nor is touched by them. Where no namespace can be made, say so here once.
own_pid_namespace="$root/tests/launchers/own_pid_namespace.sh"
namespace_note="$("$own_pid_namespace" true 2>&1)"
[[ -z "$namespace_note" ]] || echo "$namespace_note"
export TALLOWICK_NO_NAMESPACE_NOTE=1

section "C++ tests (ctest)"
ctest --test-dir build --output-on-failure -j"$(nproc)" 2>&1 | tee "$log_dir/ctest.log"
status=${PIPESTATUS[0]}
summary="$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log_dir/ctest.log" | tail -1)"
total="$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"${summary:-out of 0}")"
nfail="$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"${summary:-passed, 0 tests failed}")"
tally "C++ tests" "$status" $((total - nfail)) "$nfail"

section "End-to-end tests under Wine (the Windows simulator, build-windows/)"
wine_start=$SECONDS
if { cmake -S tools/fmsim/windows -B build-windows -G Ninja \
       -DCMAKE_TOOLCHAIN_FILE="$root/tools/fmsim/windows/mingw-w64.cmake" >/dev/null &&
     ninja -C build-windows; }; then
  echo "Windows simulator built in $((SECONDS - wine_start)) s"
  tests/wine/run.sh 2>&1 | tee "$log_dir/wine.log"
  status=${PIPESTATUS[0]}
  tally "Wine tests" "$status" \
    "$(grep -oE '^\[  PASSED  \] [0-9]+' "$log_dir/wine.log" | grep -oE '[0-9]+$' || echo 0)" \
    "$(grep -oE '^\[  FAILED  \] [0-9]+ tests?, listed below' "$log_dir/wine.log" | grep -oE '[0-9]+' || echo 0)"
else
  echo "the Windows build of the simulator failed"
  tally "Windows simulator build" 1 0 1
fi
echo "Wine section: $((SECONDS - wine_start)) s"

section "C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/)"
# With clang, which the fuzz build needs anyway: it compiles this unoptimised, instrumented tree in
# about half the processor time GCC takes, the longest build of the run.
if { cmake -S . -B build-asan -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
       -DCMAKE_BUILD_TYPE=Debug -DTALLOWICK_SANITIZE=ON \
       -DTALLOWICK_WINDOW=OFF -DTALLOWICK_FRONTEND=OFF -DTALLOWICK_BENCH=OFF >/dev/null &&
     ninja -C build-asan; }; then
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j"$(nproc)" 2>&1 | tee "$log_dir/asan.log"
  status=${PIPESTATUS[0]}
  summary="$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log_dir/asan.log" | tail -1)"
  total="$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"${summary:-out of 0}")"
  nfail="$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"${summary:-passed, 0 tests failed}")"
  tally "sanitizer tests" "$status" $((total - nfail)) "$nfail"
else
  echo "the sanitizer build failed"
  tally "sanitizer build" 1 0 1
fi

section "Fuzzing (libFuzzer with clang, a short fixed time per target, build-fuzz/)"
fuzz_seconds="${TALLOWICK_FUZZ_SECONDS:-15}"
if { CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
       -DTALLOWICK_FUZZ=ON -DTALLOWICK_WINDOW=OFF -DTALLOWICK_FRONTEND=OFF >/dev/null; }; then
  fuzz_names=()
  for src in tests/fuzz/fuzz_*.cpp; do fuzz_names+=("$(basename "$src" .cpp)"); done
  # All targets in one build, so their links run side by side; a target that failed to build
  # fails below when it is run.
  ninja -C build-fuzz "${fuzz_names[@]}" >"$log_dir/fuzz_build.log" 2>&1 ||
    tail -n 40 "$log_dir/fuzz_build.log"
  # A fuzzer uses one processor: as many run at once as there are processors, each for its whole
  # time, and each reports in its own log with its exit status beside it.
  run_fuzzer() {  # name
    local seeds="tests/fuzz/seeds_${1#fuzz_}" corpus="$log_dir/corpus_$1"
    mkdir -p "$corpus"
    [[ -d "$seeds" ]] || seeds=""
    (cd "$log_dir" && "$root/build-fuzz/fuzz/$1" -max_total_time="$fuzz_seconds" \
       "$corpus" ${seeds:+"$root/$seeds"}) >"$log_dir/$1.log" 2>&1
    echo $? >"$log_dir/$1.status"
  }
  running=0
  for name in "${fuzz_names[@]}"; do
    if ((running >= $(nproc))); then
      wait -n
      running=$((running - 1))
    fi
    run_fuzzer "$name" &
    running=$((running + 1))
  done
  wait
  for name in "${fuzz_names[@]}"; do
    if [[ "$(cat "$log_dir/$name.status" 2>/dev/null)" == 0 ]]; then
      echo "$name: $(grep -oE 'Done [0-9]+ runs' "$log_dir/$name.log" | tail -1), no finding"
      tally "$name" 0 1 0
    else
      tail -n 40 "$log_dir/$name.log"
      echo "$name: FAILED"
      tally "$name" 1 0 1
    fi
  done
else
  echo "configuring the fuzz build failed"
  tally "fuzz build" 1 0 1
fi

section "Front-end unit tests (vitest)"
(cd frontend && npm test --silent) 2>&1 | tee "$log_dir/vitest.log"
status=${PIPESTATUS[0]}
line="$(grep -E '^ +Tests +' "$log_dir/vitest.log" | tail -1)"
tally "front-end unit tests" "$status" \
  "$(grep -oE '[0-9]+ passed' <<<"$line" | grep -oE '[0-9]+' || echo 0)" \
  "$(grep -oE '[0-9]+ failed' <<<"$line" | grep -oE '[0-9]+' || echo 0)"

section "Browser tests (headless Chromium against build/tallowick-host)"
(cd tests/browser && TALLOWICK_BUILD_DIR="$root/build" \
   "$own_pid_namespace" node --test --test-concurrency=1 --test-reporter=tap) \
  2>&1 | tee "$log_dir/browser.log"
status=${PIPESTATUS[0]}
tally "browser tests" "$status" \
  "$(grep -oE '^# pass [0-9]+' "$log_dir/browser.log" | grep -oE '[0-9]+' || echo 0)" \
  $(($(grep -oE '^# fail [0-9]+' "$log_dir/browser.log" | grep -oE '[0-9]+' || echo 0) + \
     $(grep -oE '^# cancelled [0-9]+' "$log_dir/browser.log" | grep -oE '[0-9]+' || echo 0)))

section "Set-up over an old Node.js (Debian 12's 18.20.4 and npm 9, a fresh clone of HEAD)"
tests/fresh_machine/old_node.sh 2>&1 | tee "$log_dir/old_node.log"
status=${PIPESTATUS[0]}
if ((status == 77)); then
  echo "(skipped)"
elif ((status == 0)); then
  tally "old Node.js set-up" 0 1 0
else
  tally "old Node.js set-up" "$status" 0 1
fi

section "Summary"
for i in "${!section_seconds[@]}"; do
  printf '%6d s  %s\n' "${section_seconds[$i]}" "${section_names[$i]}"
done
printf '%6d s  in all\n' "$SECONDS"
if ((${#failed_suites[@]})); then
  echo "failed: ${failed_suites[*]}"
else
  echo "all suites passed"
fi
echo "$passed passed, $failed failed"
((failed == 0))
