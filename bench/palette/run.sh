#!/usr/bin/env bash
# The command palette over 10,000 entries: the matcher alone (Vitest bench),
# then the palette in the real window (Xvfb). Figures go to stdout and the
# window's as a JSON line to $BENCH_OUT (default: <build>/bench-palette.jsonl).
#   BUILD_DIR=build bench/palette/run.sh
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build_dir="${BUILD_DIR:-$here/build}"
export BENCH_OUT="${BENCH_OUT:-$build_dir/bench-palette.jsonl}"
: > "$BENCH_OUT"
echo "cores: $(nproc); load: $(cut -d' ' -f1-3 /proc/loadavg)"
(cd "$here/web" && npx vitest bench --run --dir ../bench/palette)
E2E_TESTS="$here/bench/palette" E2E_ARTIFACTS="$build_dir/bench-artifacts" BUILD_DIR="$build_dir" "$here/e2e/run.sh" "${1:-}"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
