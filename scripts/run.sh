#!/usr/bin/env bash
# Installs what is missing, builds, starts the local Larkspan service and the app against it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/bootstrap.sh
cmake --preset default >/dev/null
cmake --build build -j"$(nproc)"

data=${LARKSPAN_DEV_DATA:-$PWD/build/devservice-data}
mkdir -p "$data"
log="$data/devservice.log"
build/larkspan-devservice --port 0 --db "$data/devservice.sqlite" >"$log" 2>&1 &
service=$!
trap 'kill $service 2>/dev/null || true' EXIT

for _ in $(seq 100); do
  url=$(grep -o 'http://127.0.0.1:[0-9]*' "$log" | head -n1 || true)
  [[ -n $url ]] && break
  sleep 0.1
done
[[ -n ${url:-} ]] || { cat "$log"; echo "the local service did not start" >&2; exit 1; }

echo "Local Larkspan service: $url"
echo "Sign-in codes appear in: $log"
tail -n +1 -f "$log" | grep --line-buffered -i 'code' &
build/larkspan-desktop --site-url "$url" "$@"
