#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test suite.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/bootstrap.sh
jobs=$(nproc)

step() { printf '\n== %s\n' "$*"; }

step "default build"
cmake --preset default >/dev/null
cmake --build build -j"$jobs"

step "sanitizer build (ASan + UBSan)"
# The sanitizer build embeds the web build the default build just made.
cmake --preset asan -DLARKSPAN_WEB_DIST="$PWD/build/host/web-dist" >/dev/null
cmake --build build-asan -j"$jobs"

step "native tests under the sanitizers"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --preset asan -j"$jobs"

if [[ -f web/package.json ]]; then
  step "web unit tests"
  (cd web && { [[ -d node_modules ]] || npm ci --no-audit --no-fund; } && npm test --silent)
fi

step "fuzzing the command decoding and the dispatcher (bounded)"
scripts/fuzz.sh "${FUZZ_SECONDS:-45}"
