#!/usr/bin/env bash
# Runs the end-to-end tests: the real sorvin under Xvfb, driven through
# WebKitWebDriver. Writes "<passed> <failed>" into $E2E_SUMMARY when set and
# prints one line per test. Screenshots and logs land in $E2E_ARTIFACTS
# (default: <build folder>/e2e-artifacts).
#   e2e/run.sh [name filter]
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="$(realpath -m "${BUILD_DIR:-$here/build}")"  # absolute: tests match the program by its path
export SORVIN_EXE="${SORVIN_EXE:-$build_dir/core/sorvin}"
export E2E_ARTIFACTS="${E2E_ARTIFACTS:-$build_dir/e2e-artifacts}"
if [ ! -x "$SORVIN_EXE" ]; then
  echo "e2e: $SORVIN_EXE is not built"
  [ -n "${E2E_SUMMARY:-}" ] && echo "0 1" > "$E2E_SUMMARY"
  exit 1
fi
exec node "$here/e2e/runner.mjs" "$@"
