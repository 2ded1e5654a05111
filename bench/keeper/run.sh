#!/usr/bin/env bash
# Builds and runs the keeper benchmarks against a built sorvin.
#   bench/keeper/run.sh [sorvin executable] [megabytes of text, default 1024]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
sorvin="${1:-$here/build/core/sorvin}"
megabytes="${2:-1024}"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
g++ -std=c++23 -O2 -I "$here/core/src" \
  "$here/bench/keeper/keeper_bench.cpp" "$here/core/src/keeper/frame.cpp" "$here/core/src/pty/pseudo_terminal.cpp" \
  -lfmt -lpthread -o "$out/keeper_bench"
"$out/keeper_bench" "$sorvin" "$megabytes"
