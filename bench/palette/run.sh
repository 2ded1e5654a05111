#!/usr/bin/env bash
# The command palette over 10,000 entries: the matcher alone (Vitest bench),
# then the palette in the real window (Xvfb). Figures go to stdout and the
# window's as a JSON line to $BENCH_OUT (default: <build>/bench-palette.jsonl).
#   BUILD_DIR=build bench/palette/run.sh
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/window.sh"
window_bench_start palette
(cd "$here/web" && npx vitest bench --run --dir ../bench/palette)
window_bench_run palette "${1:-}"
window_bench_end
