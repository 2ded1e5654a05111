#!/usr/bin/env bash
# A border dragged across a tab of 8 blocks in the real window (Xvfb): the
# frames' spacing while the pointer moves (requestAnimationFrame timestamps),
# and how many times settings.json was written. Figures go to stdout and as a
# JSON line to $BENCH_OUT (default: <build>/bench-tiles.jsonl).
#   BUILD_DIR=build bench/tiles/run.sh
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build_dir="${BUILD_DIR:-$here/build}"
export BENCH_OUT="${BENCH_OUT:-$build_dir/bench-tiles.jsonl}"
: > "$BENCH_OUT"
echo "cores: $(nproc); load: $(cut -d' ' -f1-3 /proc/loadavg)"
E2E_TESTS="$here/bench/tiles" E2E_ARTIFACTS="$build_dir/bench-artifacts" BUILD_DIR="$build_dir" "$here/e2e/run.sh" "${1:-}"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
