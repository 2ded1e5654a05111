# The start and end of a benchmark in the real window (Xvfb), sourced by the
# launchers beside it: the build folder, the JSON-lines file of figures
# ($BENCH_OUT, default <build>/bench-<name>.jsonl, emptied first), and the
# machine's load before and after, which every figure is read against.
#   window_bench_start <name>; window_bench_run <name> [name filter]; window_bench_end
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build_dir="${BUILD_DIR:-$here/build}"

window_bench_start() {
  export BENCH_OUT="${BENCH_OUT:-$build_dir/bench-$1.jsonl}"
  : > "$BENCH_OUT"
  echo "cores: $(nproc); load: $(cut -d' ' -f1-3 /proc/loadavg)"
}

window_bench_run() {
  E2E_TESTS="$here/bench/$1" E2E_ARTIFACTS="$build_dir/bench-artifacts" BUILD_DIR="$build_dir" "$here/e2e/run.sh" "${2:-}"
}

window_bench_end() {
  echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
}
