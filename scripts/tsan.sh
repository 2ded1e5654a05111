#!/usr/bin/env bash
# Builds the core and its tests with ThreadSanitizer in a folder of their own
# and runs the core's test suite under it (the window tests need a display and
# WebKit's own threads, so they stay out). A data race fails the run.
# CI does not run this: the instrumented build and run take longer than CI's
# budget allows on two cores. Run it before landing thread changes:
#   scripts/tsan.sh [gtest filter]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${TSAN_BUILD_DIR:-$here/build-tsan}"
filter="${1:-*}"

[ -f "$here/dist/index.html" ] || (cd "$here/web" && npm run --silent build >/dev/null)
cmake -S "$here" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORVIN_SANITIZE=thread >/dev/null
ninja -C "$build_dir" ${NINJA_JOBS:+-j "$NINJA_JOBS"} sorvin sorvin-invoke sorvin_probe sorvin_tests

# halt_on_error: the first race ends the run with its report; second_deadlock_stack
# makes lock-order reports show both sides.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
"$build_dir/core/tests/sorvin_tests" --gtest_filter="$filter" --gtest_brief=1
