#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the core's GoogleTest
# suite under CTest, the front end's Vitest suite, and the end-to-end tests of
# the real window under Xvfb. Ends with one summary line.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="$(realpath -m "${BUILD_DIR:-$here/build}")"  # absolute: parts of the run change folder
export BUILD_DIR="$build_dir"

"$here/scripts/install-deps.sh" || { echo "installing dependencies failed"; exit 1; }
"$here/scripts/build.sh" || { echo "the build failed"; exit 1; }

passed=0
failed=0
count() {  # name, passed, failed
  (( $2 >= 0 )) || set -- "$1" 0 "$3"
  echo "== $1: $2 passed, $3 failed"
  passed=$((passed + $2))
  failed=$((failed + $3))
}

# The front end's tests run beside the core's: most core tests wait on the
# processes, shells and windows they start rather than compute, so neither
# suite has the cores to itself for long. Their report follows the core's.
vitest_json="$build_dir/vitest.json"
vitest_out="$build_dir/vitest.out"
rm -f "$vitest_json"  # a report left by an earlier run must not count for this one
(cd "$here/web" && npx vitest run --reporter=default --reporter=json --outputFile="$vitest_json") >"$vitest_out" 2>&1 &
vitest_pid=$!

# Core: twice as many tests at once as there are cores, for the same reason.
ctest_log="$build_dir/ctest.log"
(cd "$build_dir" && ctest --output-on-failure -j "$(( $(nproc) * 2 ))" --timeout 300) 2>&1 | tee "$ctest_log" | grep -E -v '^\s+[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed' || true
total=$(grep -Eo 'tests passed, [0-9]+ tests failed out of [0-9]+' "$ctest_log" | grep -Eo '[0-9]+$' || echo 0)
cfail=$(grep -Eo '[0-9]+ tests failed out of' "$ctest_log" | grep -Eo '^[0-9]+' || echo 1)
[ -n "$total" ] || { total=0; cfail=1; }
count core "$((total - cfail))" "$cfail"

# Front end
wait "$vitest_pid" || true
cat "$vitest_out"
if [ -f "$vitest_json" ]; then
  read -r vp vf < <(node -e 'const r=require(process.argv[1]);console.log(r.numPassedTests, r.numFailedTests + (r.success?0:(r.numFailedTests?0:1)))' "$vitest_json")
else
  vp=0; vf=1
fi
count web "$vp" "$vf"

# End to end
if [ -x "$here/e2e/run.sh" ]; then
  e2e_out="$build_dir/e2e-summary.txt"
  rm -f "$e2e_out"
  E2E_SUMMARY="$e2e_out" "$here/e2e/run.sh" || true
  if [ -f "$e2e_out" ]; then
    read -r ep ef < "$e2e_out"
  else
    ep=0; ef=1
  fi
  count e2e "$ep" "$ef"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
