#!/usr/bin/env bash
# Builds the front end into dist/ and then the core, which packs dist/ into the
# executable. BUILD_DIR picks the build folder (default: build).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$here/build}"

(cd "$here/web" && npm run --silent build >/dev/null)
cmake -S "$here" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" >/dev/null
ninja -C "$build_dir" ${NINJA_JOBS:+-j "$NINJA_JOBS"}
