#!/bin/sh
# The real window under a virtual display: the page loads with the injected client, commands
# get their answers, local storage survives a restart, and the window is not blank.
# usage: window_smoke.sh LARKSPAN_DESKTOP WORK_DIR        (exit 77: skipped)
set -eu
binary=$1
work=$2

if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "xvfb-run is not installed; skipping the window smoke test"
  exit 77
fi
for tool in import python3; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "$tool is missing" >&2
    exit 1
  fi
done

rm -rf "$work"
mkdir -p "$work/data"
export XDG_DATA_HOME="$work/data"
site=http://127.0.0.1:9

# One start: the report goes to $1.json, a screenshot of the window area to $1.png.
start() {
  xvfb-run -a -s "-screen 0 1280x800x24" sh -c '
    "$0" --smoke-test --smoke-hold-ms 15000 --site-url "$1" >"$2.json" 2>"$2.err" &
    pid=$!
    i=0
    while [ ! -s "$2.json" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done
    # The interface fades in after load; give it a few seconds to paint.
    i=0
    while [ $i -lt 20 ]; do
      sleep 0.5
      import -window root -crop 1080x700+100+50 +repage "$2.png"
      [ "$(identify -format %k "$2.png")" -gt 8 ] && break
      i=$((i + 1))
    done
    kill $pid 2>/dev/null
    wait $pid || true' "$binary" "$site" "$work/$1"
}

start first
start second

python3 - "$work" "$site" <<'PY'
import json, subprocess, sys
work, site = sys.argv[1], sys.argv[2]
failures = []
def check(label, got, want):
    if got != want:
        failures.append(f"{label}: got {got!r}, want {want!r}")
reports = {}
for run in ("first", "second"):
    text = open(f"{work}/{run}.json").read().strip()
    try:
        reports[run] = json.loads(text.splitlines()[0])
    except (ValueError, IndexError):
        print(f"{run}: no report: {text!r}", open(f"{work}/{run}.err").read(), file=sys.stderr)
        sys.exit(1)
first, second = reports["first"], reports["second"]
check("location", first["location"], "larkspan://app/index.html")
check("title", first["title"], "Larkspan")
check("root", first["hasRoot"], True)
check("client", first["client"], "function")
check("siteUrl", first["siteUrl"], site)
check("apiBaseUrl", first["apiBaseUrl"], site)
check("version", first["version"], "0.2.39")
check("key length", first["keyLength"], 32)
check("load event", first["loadEventEnd"] > 0, True)
# The start-up finish line: the first screen (login, with a fresh profile) has been painted.
check("first screen", (first["firstScreen"] or 0) > 0, True)
check("screen", first["screen"], "login")
check("unknown op", first["unknownOp"], {"ok": False, "value": "unsupported native op: no_such_op"})
check("acl", first["acl"], {"ok": False, "value": "Command plugin:event|listen not allowed by ACL"})
check("raw bytes", first["rawBytes"], {"ok": False, "value":
      "invalid args `op` for command `ap_native`: command ap_native expected a value for key op "
      "but the IPC call used a bytes payload"})
check("not found", first["notFound"], {"ok": False, "value": "Command open_codex_install not found"})
check("fresh profile", first["previousRun"], None)
check("storage survives a restart", second["previousRun"] is not None, True)
for run in ("first", "second"):
    colours = int(subprocess.run(["identify", "-format", "%k", f"{work}/{run}.png"],
                                 capture_output=True, text=True, check=True).stdout)
    check(f"{run} screenshot colours > 8", colours > 8, True)
if failures:
    print("\n".join(failures), file=sys.stderr)
    sys.exit(1)
print("window smoke test passed; screenshots in", work)
PY
