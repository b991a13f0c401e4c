#!/usr/bin/env bash
# Builds and runs the native benchmarks (numbers go into docs/benchmarks.md by hand).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset bench >/dev/null
cmake --build build-bench -j"$(nproc)" --target larkspan_bench_detect
build-bench/larkspan_bench_detect --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
