#!/usr/bin/env bash
# A border dragged across a tab of 8 blocks in the real window (Xvfb): the
# frames' spacing while the pointer moves (requestAnimationFrame timestamps),
# and how many times settings.json was written. Figures go to stdout and as a
# JSON line to $BENCH_OUT (default: <build>/bench-tiles.jsonl).
#   BUILD_DIR=build bench/tiles/run.sh
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/window.sh"
window_bench_start tiles
window_bench_run tiles "${1:-}"
window_bench_end
