#!/usr/bin/env bash
# How long a short run of the WebAssembly module takes under node beyond node's own start: a
# 2 x 2 dialogue, and a run that ends in a report (a malformed dimension), each through
# cmake/wasm-run, interleaved run by run with `node -e 0` so that the machine's load touches
# all alike. Prints the median and the fastest of each, and the medians beyond node's.
#
# usage: bench/wasm_start.sh [MODULE.wasm [RUNS]]   (default: build/wasm/dialogue/matpow.wasm 20)
# MATPOW_BENCH_SHORT=1 makes the default one run (CI starts the script so, to show that it
# still runs). A run whose status is not its case's fails the script.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
module=${1:-$root/build/wasm/dialogue/matpow.wasm}
default_runs=20
[[ -z ${MATPOW_BENCH_SHORT:-} ]] || default_runs=1
runs=${2:-$default_runs}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '2\n2\n1\n2\n3\n4\n\n' > "$work/square.txt"
printf 'due\n' > "$work/report.txt"

names=("node -e 0" "2 x 2 run" "run ending in a report")
statuses=(0 0 1)
commands=("node -e 0" "$root/cmake/wasm-run $module < $work/square.txt"
          "$root/cmake/wasm-run $module < $work/report.txt")
for ((run = 0; run < runs; ++run)); do
  for i in "${!commands[@]}"; do
    start=$(date +%s%N)
    status=0
    sh -c "${commands[$i]}" > /dev/null 2>&1 || status=$?
    end=$(date +%s%N)
    if ((status != statuses[i])); then
      echo "${names[$i]} ended with status $status, not ${statuses[$i]}" >&2
      exit 1
    fi
    echo $(((end - start) / 1000000)) >> "$work/times.$i"
  done
done
median() { sort -n "$1" | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
base=$(median "$work/times.0")
for i in "${!commands[@]}"; do
  m=$(median "$work/times.$i")
  fastest=$(sort -n "$work/times.$i" | head -1)
  printf '%-24s median %5d ms, fastest %5d ms, median beyond node %5d ms\n' \
    "${names[$i]}" "$m" "$fastest" $((m - base))
done
echo "load: $(uptime | sed 's/.*load average: //')"
