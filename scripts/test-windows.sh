#!/usr/bin/env bash
# Cross-builds the Windows preset with mingw-w64 and runs the agent operations suite under
# Wine, in a fresh Wine prefix that is removed afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${JOBS:-$(nproc)}
cmake --preset windows >/dev/null
cmake --build build-windows -j"$jobs"

wine=$(command -v wine64 || command -v wine || true)
if [[ -z $wine ]]; then
  echo "test-windows: wine is not installed (run scripts/bootstrap.sh)" >&2
  exit 1
fi

export WINEPREFIX
WINEPREFIX=$(mktemp -d)
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$WINEPREFIX"' EXIT

echo "test-windows: preparing a Wine prefix"
wineboot -i >/dev/null 2>&1
wineserver -w

# gtest's summary goes to stdout; its exit status is the suite's.
"$wine" build-windows/larkspan_agents_tests.exe --gtest_color=no "$@"
