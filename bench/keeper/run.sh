#!/usr/bin/env bash
# Builds and runs the keeper benchmarks against a built sorvin, then measures
# start and memory again for the keeper's code alone (without the window's
# libraries), to show what loading those libraries costs a keeper.
#   bench/keeper/run.sh [sorvin executable] [megabytes of text, default 1024]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
sorvin="${1:-$here/build/core/sorvin}"
megabytes="${2:-1024}"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
src="$here/core/src"
g++ -std=c++23 -O2 -I "$src" \
  "$here/bench/keeper/keeper_bench.cpp" "$src/keeper/frame.cpp" "$src/base/pseudo_terminal.cpp" \
  -lfmt -lpthread -o "$out/keeper_bench"
g++ -std=c++23 -O2 -I "$src" \
  "$here/bench/keeper/keeper_only_main.cpp" "$src/keeper/keeper.cpp" "$src/keeper/frame.cpp" \
  "$src/keeper/kept_output.cpp" "$src/keeper/term_state.cpp" \
  "$src/base/pseudo_terminal.cpp" "$src/lib/keeper_args.cpp" "$src/base/text.cpp" \
  -lvterm -lfmt -lpthread -o "$out/keeper_only"
uptime
"$out/keeper_bench" "$sorvin" "$megabytes"
"$out/keeper_bench" "$out/keeper_only" start
uptime
