#!/usr/bin/env bash
# Every benchmark started once in its shortest mode (MATPOW_BENCH_SHORT=1), so that one that
# no longer builds or runs fails here, not in the hands of the next person who wants its
# figures: the kernels' and the extended format's programs, the whole-program runs, the runs
# beside busy loops, and the WebAssembly ones (the module's start, the terms, which
# bench/wasm_term.sh builds, and the page's two). The figures mean nothing. Each one's output
# goes to a log, shown when it fails; the status is whether all of them ran.
#
# Needs the bench preset built (build/bench), the wasm preset too (build/wasm, build/web), and
# what bench/check_tools.sh installs. CI runs it after those builds.
#
# usage: bench/every_bench_once.sh
set -uo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
export MATPOW_BENCH_SHORT=1
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
failed=()

# bench NAME COMMAND...: one run of COMMAND, its time, and its log if it fails.
bench() {
  local name=$1 start status=0
  shift
  start=$EPOCHREALTIME
  "$@" > "$logs/$name.log" 2>&1 || status=$?
  printf '%-16s %6.1f s  %s\n' "$name" "$(awk -v s="$start" -v e="$EPOCHREALTIME" 'BEGIN { print e - s }')" \
    "$([ $status -eq 0 ] && echo ran || echo "FAILED (status $status)")"
  if [ $status -ne 0 ]; then
    sed 's/^/    /' "$logs/$name.log" | tail -40
    failed+=("$name")
  fi
}

bench kernels_bench build/bench/bench/kernels_bench
bench extended_bench build/bench/bench/extended_bench --benchmark_min_time=0.01
bench whole_program bench/whole_program.sh build/bench
bench busy_machine bench/busy_machine.sh build/bench
bench wasm_start bench/wasm_start.sh
bench wasm_term bench/wasm_term.sh
bench web_page node bench/web_page.mjs
bench web_paste node bench/web_paste.mjs

if [ ${#failed[@]} -gt 0 ]; then
  echo "benchmarks that did not run: ${failed[*]}"
  exit 1
fi
echo "every benchmark ran"
