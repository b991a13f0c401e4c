#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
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

# One target for its time; its last lines go to a log of its own, shown when it ends.
fuzz_one() {
  local target=${1%%:*} seeds=${1#*:} corpus
  corpus=$(mktemp -d "$TMPDIR/corpus-XXXXXX")
  find "$seeds" -maxdepth 1 -type f -exec cp {} "$corpus"/ \;
  # Room for the 100,000-deep seeds (200 kB), so mutations can reach the nesting limit.
  build-fuzz/"$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=262144 \
    -print_final_stats=1 "$corpus" >"$TMPDIR/$target.log" 2>&1
}

# A fuzzer uses one core: as many run at once as there are cores, each for its full time.
slots=$(nproc)
failed=()
pending=("${targets[@]}")
declare -A running=()
while ((${#pending[@]} || ${#running[@]})); do
  while ((${#pending[@]})) && ((${#running[@]} < slots)); do
    echo "fuzzing ${pending[0]%%:*} for ${seconds}s"
    fuzz_one "${pending[0]}" &
    running[$!]=${pending[0]%%:*}
    pending=("${pending[@]:1}")
  done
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
