#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test suite.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
failed=()

timings=()
last_step=""
step_start=$SECONDS
# Closes the running step's timing and opens the next one's.
step() {
  [[ -n $last_step ]] && timings+=("$(printf '%5ds  %s' $((SECONDS - step_start)) "$last_step")")
  last_step=$*
  step_start=$SECONDS
  printf '\n== %s\n' "$*"
}
# Runs one suite; a failing suite is remembered and the others still run.
suite() {
  local name=$1
  shift
  step "$name"
  if ! "$@"; then
    failed+=("$name")
  fi
}

step "install what is missing"
scripts/bootstrap.sh

step "default build"
cmake --preset default >/dev/null
# The programs the suites start; the native tests build and run in the sanitizer build.
cmake --build build -j"$jobs" --target larkspan-desktop larkspan-devservice larkspan_web_assets

step "sanitizer build (ASan + UBSan)"
# The sanitizer build embeds the web build the default build just made.
cmake --preset asan -DLARKSPAN_WEB_DIST="$PWD/build/host/web-dist" >/dev/null
cmake --build build-asan -j"$jobs"

suite "native tests under the sanitizers" env \
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --preset asan -j"$jobs"

suite "web unit tests" bash -c 'cd web && npm test --silent'

suite "end-to-end tests (host, local service, Chromium)" scripts/e2e.sh

suite "interoperability with the real agent CLIs" interop/run.sh

# Attacks on serve, `native`, `ipc` and the local service, with measured memory and time bounds.
suite "hostile input" python3 host/tests/hostile_input.py build/larkspan-desktop \
  build/larkspan-devservice

suite "Windows build under Wine" scripts/test-windows.sh

suite "packages: the .deb and the MSI, built and installed" scripts/test-packages.sh

suite "fuzzing the command decoding, the dispatcher, the settings edit, the agent files" \
  scripts/fuzz.sh "${FUZZ_SECONDS:-45}"

step "done"
printf '\n== time per step\n'
printf '%s\n' "${timings[@]}"
printf '%5ds  in all\n' "$SECONDS"

if ((${#failed[@]})); then
  printf '\nFAILED: %s\n' "${failed[@]}"
  exit 1
fi
printf '\nall suites passed\n'
