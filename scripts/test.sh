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

# Suites that mostly wait (on CLIs, stand-ins, an installer) run in the background beside a
# step that computes; `collect` waits for one and shows its output. beside NAME COMMAND...
declare -A beside_pid=() beside_log=()
beside() {
  local name=$1 log
  shift
  log=$(mktemp)
  setsid bash -c '"${@:2}" >"$1" 2>&1; echo "$? $SECONDS" >"$1.status"' _ "$log" "$@" &
  beside_pid[$name]=$!
  beside_log[$name]=$log
}
collect() { # NAME
  local name=$1 log=${beside_log[$1]} status seconds
  wait "${beside_pid[$name]}" || true
  unset "beside_pid[$name]"
  read -r status seconds <"$log.status" || status=1
  printf '\n== %s (%ss, in the background)\n' "$name" "${seconds:-?}"
  cat "$log"
  rm -f "$log" "$log.status"
  timings+=("$(printf '%5ds  %s' "${seconds:-0}" "$name (in the background)")")
  [[ $status == 0 ]] || failed+=("$name")
}
# A background suite's whole process group ends with this script.
trap 'for pid in "${beside_pid[@]}"; do kill -- -"$pid" 2>/dev/null || true; done' EXIT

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

# The sanitizer build yields to them (nice).
beside "interoperability with the real agent CLIs" interop/run.sh
beside "web unit tests" bash -c 'cd web && npm test --silent'

step "sanitizer build (ASan + UBSan)"
# One ctest entry per few dozen tests: under the sanitizers a process start costs more than
# most tests.
cmake --preset asan -DLARKSPAN_WEB_DIST="$PWD/build/host/web-dist" -DLARKSPAN_TEST_SHARDS=4 \
  >/dev/null
nice -n 10 cmake --build build-asan -j"$jobs"

step "waiting for the suites beside the sanitizer build"
collect "interoperability with the real agent CLIs"
collect "web unit tests"

suite "native tests under the sanitizers" env \
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --preset asan -j"$jobs"

suite "end-to-end tests (host, local service, Chromium)" scripts/e2e.sh

# Attacks on serve, `native`, `ipc` and the local service, with measured memory and time bounds.
suite "hostile input" python3 host/tests/hostile_input.py "$LARKSPAN_DESKTOP" \
  "$LARKSPAN_DEVSERVICE"

suite "Windows build under Wine" scripts/test-windows.sh

# The packages take the builds already made; installing them mostly waits.
beside "packages: the .deb and the MSI, built and installed" scripts/test-packages.sh

suite "fuzzing the command decoding, the dispatcher, the settings edit, the agent files" \
  scripts/fuzz.sh "${FUZZ_SECONDS:-45}"

step "waiting for the packages"
collect "packages: the .deb and the MSI, built and installed"

step "done"
printf '\n== time per step\n'
printf '%s\n' "${timings[@]}"
printf '%5ds  in all\n' "$SECONDS"

if ((${#failed[@]})); then
  printf '\nFAILED: %s\n' "${failed[@]}"
  exit 1
fi
printf '\nall suites passed\n'
