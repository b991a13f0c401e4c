#!/usr/bin/env bash
# The interoperability suite: installs the pinned agent CLIs (package-lock.json) and runs
# suite.py against the built desktop program. Builds nothing: run `cmake --build build` first.
# Arguments go to suite.py and try_suite.py (agent ids, --manual-config, --keep).
set -euo pipefail
cd "$(dirname "$0")"

desktop=$(realpath -m "${LARKSPAN_DESKTOP:-../build/larkspan-desktop}")
if [[ ! -x $desktop ]]; then
  echo "interop: $desktop is missing (build it first)" >&2
  exit 2
fi

# npm's cache stays in this folder. Install scripts stay off: Gemini CLI's optional native
# modules would compile or fetch from elsewhere, and it runs without them. The one script the
# suite needs puts Claude Code's platform binary (shipped in its npm package) in place.
npm ci --cache "$PWD/.npm-cache" --ignore-scripts --no-audit --no-fund --no-update-notifier \
  --loglevel=error
node node_modules/@anthropic-ai/claude-code/install.cjs

status=0
python3 suite.py --desktop "$desktop" "$@" || status=1
python3 try_suite.py --desktop "$desktop" "$@" || status=1
exit $status
