#!/usr/bin/env bash
# End-to-end tests: the built host and local service, driven through Debian's Chromium (and
# the live cases also through the window's smoke mode, under xvfb-run).
# Builds nothing: run `cmake --build build` first. Screenshots land in test-output/.
set -euo pipefail
cd "$(dirname "$0")/.."

desktop=${LARKSPAN_DESKTOP:-build/larkspan-desktop}
devservice=${LARKSPAN_DEVSERVICE:-build/larkspan-devservice}
for program in "$desktop" "$devservice" /usr/bin/chromium; do
  if [[ ! -x $program ]]; then
    echo "e2e: $program is missing (build it first, or install chromium with scripts/bootstrap.sh)" >&2
    exit 2
  fi
done
if [[ ! -d web/node_modules/playwright-core ]]; then
  echo "e2e: web/node_modules is missing (run npm ci in web/)" >&2
  exit 2
fi

export LARKSPAN_DESKTOP=$(realpath "$desktop") LARKSPAN_DEVSERVICE=$(realpath "$devservice")
status=0
node web/e2e/bridge.mjs || status=1
node web/e2e/run.mjs || status=1
node web/e2e/hub.mjs || status=1
node web/e2e/live.mjs || status=1
exit $status
