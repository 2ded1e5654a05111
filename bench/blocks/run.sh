#!/usr/bin/env bash
# Runs the block output benchmark: the core alone, then through the real
# window to its page, with term.gatherMs 0 and 8, and xterm.js's own parse
# rate in the same web view.
#   BUILD_DIR=build bench/blocks/run.sh
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build_dir="${BUILD_DIR:-$here/build}"
bench="$build_dir/bench/block_output_bench"
export SORVIN_KEEPER_EXE="$build_dir/core/sorvin"
export XTERM_JS="$here/web/node_modules/@xterm/xterm/lib/xterm.js"
echo "cores: $(nproc)"
for mode in pipeline headless page; do
  for gather in 0 8; do
    config="$(mktemp -d)"
    if [ "$mode" != page ]; then
      SORVIN_CONFIG="$config" "$bench" "$mode" "$gather"
    else
      SORVIN_CONFIG="$config" xvfb-run -a -s "-screen 0 1600x1000x24" "$bench" "$mode" "$gather"
    fi
    rm -rf "$config"
  done
done
config="$(mktemp -d)"
SORVIN_CONFIG="$config" xvfb-run -a -s "-screen 0 1600x1000x24" "$bench" xterm
rm -rf "$config"
