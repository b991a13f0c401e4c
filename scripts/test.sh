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

step "web build"
# The page and the asset generator, which every other build takes from here.
cmake --preset default >/dev/null
cmake --build build -j"$jobs" --target embed_assets larkspan_web_assets

step "release build (the packaged program, and the local service)"
# The suites run the program as the Debian package ships it; the packages take this build.
source scripts/lib/release.sh
configure_release -DLARKSPAN_DEVSERVICE=ON
cmake --build build-release -j"$jobs"
export LARKSPAN_DESKTOP=$PWD/build-release/larkspan-desktop
export LARKSPAN_DEVSERVICE=$PWD/build-release/larkspan-devservice

# The interoperability suite mostly waits on the agents' CLIs and its stand-ins, so it runs
# beside the sanitizer build; that build yields to it (nice), and its output comes when it ends.
interop_log=$(mktemp)
interop_started=$SECONDS
setsid bash -c 'interop/run.sh >"$1" 2>&1; echo $? >"$1.status"' _ "$interop_log" &
interop_pid=$!
# Its whole process group ends with this script.
trap 'kill -- -"$interop_pid" 2>/dev/null || true' EXIT

step "sanitizer build (ASan + UBSan)"
# One ctest entry per few dozen tests: under the sanitizers a process start costs more than
# most tests.
cmake --preset asan -DLARKSPAN_WEB_DIST="$PWD/build/host/web-dist" -DLARKSPAN_TEST_SHARDS=4 \
  >/dev/null
nice -n 10 cmake --build build-asan -j"$jobs"

step "waiting for the interoperability suite"
wait "$interop_pid" || true
printf '\n== interoperability with the real agent CLIs (%ds, beside the sanitizer build)\n' \
  $((SECONDS - interop_started))
cat "$interop_log"
[[ $(cat "$interop_log.status" 2>/dev/null) == 0 ]] ||
  failed+=("interoperability with the real agent CLIs")
rm -f "$interop_log" "$interop_log.status"

suite "native tests under the sanitizers" env \
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --preset asan -j"$jobs"

suite "web unit tests" bash -c 'cd web && npm test --silent'

suite "end-to-end tests (host, local service, Chromium)" scripts/e2e.sh

# Attacks on serve, `native`, `ipc` and the local service, with measured memory and time bounds.
suite "hostile input" python3 host/tests/hostile_input.py "$LARKSPAN_DESKTOP" \
  "$LARKSPAN_DEVSERVICE"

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
