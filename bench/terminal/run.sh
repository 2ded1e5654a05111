#!/usr/bin/env bash
# Terminal blocks beside bare xterm.js terminals in the real window (Xvfb):
# throughput of `cat` of a large file, key press to painted echo, and the web
# process's memory with 20 full terminals. Figures go to stdout and, as JSON
# lines, to $BENCH_OUT (default: <build>/bench-terminal.jsonl).
#   BUILD_DIR=build bench/terminal/run.sh [name filter]
#   BENCH_MB=100 BENCH_KEYS=200 change the file size and the number of keys.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build_dir="${BUILD_DIR:-$here/build}"
export BENCH_OUT="${BENCH_OUT:-$build_dir/bench-terminal.jsonl}"
: > "$BENCH_OUT"
echo "cores: $(nproc); load: $(cut -d' ' -f1-3 /proc/loadavg)"
E2E_TESTS="$here/bench/terminal" E2E_ARTIFACTS="$build_dir/bench-artifacts" BUILD_DIR="$build_dir" "$here/e2e/run.sh" "${1:-}"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
