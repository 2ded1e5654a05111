#!/usr/bin/env bash
# Terminal blocks beside bare xterm.js terminals in the real window (Xvfb):
# throughput of `cat` of a large file, key press to painted echo, and the web
# process's memory with 20 full terminals. Figures go to stdout and, as JSON
# lines, to $BENCH_OUT (default: <build>/bench-terminal.jsonl).
#   BUILD_DIR=build bench/terminal/run.sh [name filter]
#   BENCH_MB=100 BENCH_KEYS=200 change the file size and the number of keys.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/window.sh"
window_bench_start terminal
window_bench_run terminal "${1:-}"
window_bench_end
