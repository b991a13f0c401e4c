#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs them for a bounded time: each gets about
# SECONDS (default 45) of one core.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-45}

cmake --preset fuzz >/dev/null
cmake --build build-fuzz -j"$(nproc)"

# The fuzzers make their sandbox homes under TMPDIR; keep them in one place to clean up.
export TMPDIR=$(mktemp -d)
trap 'rm -rf "$TMPDIR"' EXIT

# Each target with the folder of its seeds.
targets=(fuzz_native_args:fuzz/corpus fuzz_native_dispatch:fuzz/corpus
  fuzz_jsonc_edit:fuzz/corpus/jsonc fuzz_merge:fuzz/corpus/merge
  fuzz_agent_files:fuzz/corpus/agent-files)

# All targets run at once, for as long as gives each its share of the cores; no core idles
# while the last one runs alone.
cores=$(nproc)
wall=$(((seconds * ${#targets[@]} + cores - 1) / cores))
((wall >= seconds)) || wall=$seconds

# One target; its last lines go to a log of its own, shown when it ends.
fuzz_one() {
  local target=${1%%:*} seeds=${1#*:} corpus
  corpus=$(mktemp -d "$TMPDIR/corpus-XXXXXX")
  find "$seeds" -maxdepth 1 -type f -exec cp {} "$corpus"/ \;
  # Room for the 100,000-deep seeds (200 kB), so mutations can reach the nesting limit. An
  # input's time limit is wall time, and the targets share the cores.
  build-fuzz/"$target" -max_total_time="$wall" -timeout=20 -rss_limit_mb=2048 -max_len=262144 \
    -print_final_stats=1 "$corpus" >"$TMPDIR/$target.log" 2>&1
}

failed=()
declare -A running=()
for entry in "${targets[@]}"; do
  echo "fuzzing ${entry%%:*} for ${wall}s beside the others (${cores} cores)"
  fuzz_one "$entry" &
  running[$!]=${entry%%:*}
done
while ((${#running[@]})); do
  wait -n -p done_pid && status=0 || status=$?
  target=${running[$done_pid]}
  unset "running[$done_pid]"
  printf -- '-- %s\n' "$target"
  tail -n 12 "$TMPDIR/$target.log"
  if ((status != 0)); then
    failed+=("$target")
  fi
done

if ((${#failed[@]})); then
  printf 'fuzzing found a fault in: %s\n' "${failed[@]}" >&2
  exit 1
fi
