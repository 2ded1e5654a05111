#!/usr/bin/env bash
# Runs the window shell's benchmark on a private X server.
#   BUILD_DIR=build bench/shell_bench.sh
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$here/build}"
config="$(mktemp -d)"
trap 'rm -rf "$config"' EXIT
SORVIN_CONFIG="$config" xvfb-run -a -s "-screen 0 1600x1000x24" "$build_dir/bench/shell_bench"
