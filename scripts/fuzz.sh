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
for target_seeds in fuzz_native_args:fuzz/corpus fuzz_native_dispatch:fuzz/corpus \
  fuzz_jsonc_edit:fuzz/corpus/jsonc fuzz_merge:fuzz/corpus/merge \
  fuzz_agent_files:fuzz/corpus/agent-files; do
  target=${target_seeds%%:*}
  corpus=$(mktemp -d "$TMPDIR/corpus-XXXXXX")
  find "${target_seeds#*:}" -maxdepth 1 -type f -exec cp {} "$corpus"/ \;
  echo "fuzzing $target for ${seconds}s"
  # Room for the 100,000-deep seeds (200 kB), so mutations can reach the nesting limit.
  build-fuzz/"$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=262144 \
    -print_final_stats=1 "$corpus" 2>&1 | tail -n 12
done
