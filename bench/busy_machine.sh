#!/usr/bin/env bash
# The shared power beside other work: each run on one processor (taskset -c 0) and on all of
# them, with as many busy loops as processors, with half as many, and with none. The loops
# (sh -c 'while :; do :; done') are started by this script, each on a processor of its own
# counted from the last, so that under half load processor 0 and the others below the
# middle are free; they are ended by their process ids when the script ends, however it
# ends. The runs, all with the output going to a file:
#   cycle   a 64 x 64 matrix whose powers settle into a cycle after 1,152 products (a
#           nilpotent chain of 30 feeding cycles of 17, 11 and 6), p = 2^31 - 4: small
#           products, one after another, and the look for the cycle;
#   dense   n = 600, p = 8, random: seven large products;
#   n1000   30 products at n = 1000: the wall time of p = 31 less that of p = 1 (the
#           reading and writing), in the same setting;
#   perm    (no load only) the 200 x 200 permutation of order 60 to p = 2^31, on all.
# Each setting's runs alternate one processor and all, $runs pairs, and the ratios are taken
# pair by pair; the medians are shown, with the targets they are held to:
#   full load   all / one <= 1.1 for cycle and dense;
#   half load   n1000: one / all >= 0.7 x the free processors;
#   no load     n1000: one / all >= 0.9 x the processors; cycle: all / one <= 1;
#               perm under 0.1 s.
# Every run is bounded by `timeout` ($limit s); a run that takes longer shows as inf, and its
# case is not repeated.
#
# usage: bench/busy_machine.sh [BUILD_DIR]   (default build/bench, else build/release)
# MATPOW_BUSY_RUNS (default 3): pairs per case; MATPOW_BUSY_LARGE_RUNS (default 1) for n1000.
# MATPOW_BENCH_SHORT=1: one pair per case, dense and n1000 at n = 12, the files kept apart
# from the full runs' (CI starts the script so, to show that it still runs; the figures and
# the verdicts then mean nothing).
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "$0")" && pwd)
default=$here/../build/bench
[[ -x $default/dialogue/matpow ]] || default=$here/../build/release
build=$(cd "${1:-$default}" && pwd)
matpow=$build/dialogue/matpow
[[ -x $matpow ]] || { echo "missing $matpow: build the release or bench preset first" >&2; exit 1; }
for tool in taskset timeout python3 nproc; do
  command -v "$tool" > /dev/null || { echo "missing $tool" >&2; exit 1; }
done
work=$build/bench/busy_machine
runs=${MATPOW_BUSY_RUNS:-3}
large_runs=${MATPOW_BUSY_LARGE_RUNS:-1}
dense_n=600
large_n=1000
if [[ -n ${MATPOW_BENCH_SHORT:-} ]]; then
  work=$build/bench/busy_machine_short
  runs=1
  dense_n=12
  large_n=12
fi
mkdir -p "$work"
limit=60
# The processors this script may run on, as the system lists them (not always 0 to n - 1).
cpus=()
for range in $(taskset -pc $$ | sed 's/.*: //; s/,/ /g'); do
  first=${range%-*} last=${range#*-}
  for ((cpu = first; cpu <= last; ++cpu)); do cpus+=("$cpu"); done
done
processors=${#cpus[@]}

loops=()
stop_loops() {
  local pid
  for pid in "${loops[@]}"; do kill "$pid" 2> /dev/null || true; done
  for pid in "${loops[@]}"; do wait "$pid" 2> /dev/null || true; done
  loops=()
}
trap stop_loops EXIT
trap 'exit 130' INT TERM
start_loops() {  # COUNT
  local k
  for ((k = 0; k < $1; ++k)); do
    taskset -c "${cpus[processors - 1 - k]}" sh -c 'while :; do :; done' &
    loops+=($!)
  done
  sleep 0.2
  for pid in "${loops[@]}"; do
    kill -0 "$pid" 2> /dev/null || { echo "a busy loop did not start" >&2; exit 1; }
  done
}

# The inputs, made once.
input() {  # NAME MAKER-ARGUMENTS...
  local file=$work/$1.txt
  shift
  if [[ ! -s $file ]]; then "$@" "$file"; fi
  echo "$file"
}
cycle=$(input cycle python3 "$here/make_cycle_input.py" chain 2147483644)
perm=$(input perm python3 "$here/make_cycle_input.py" permutation 2147483647)
dense=$(input dense python3 "$here/make_input.py" "$dense_n" 8)
n1000_p31=$(input n1000_p31 python3 "$here/make_input.py" "$large_n" 31)
n1000_p1=$(input n1000_p1 python3 "$here/make_input.py" "$large_n" 1)

# wall INPUT [COMMAND...]: seconds of one run of matpow < INPUT, "inf" past the limit.
wall() {
  local in=$1 start end
  shift
  start=$EPOCHREALTIME
  local status=0
  timeout "$limit" "$@" "$matpow" < "$in" > "$work/output.txt" 2> "$work/error.txt" || status=$?
  if ((status == 124)); then
    echo inf
    return
  elif ((status != 0)); then
    echo "matpow < $(basename "$in") ended with status $status: $(head -c 300 "$work/error.txt")" >&2
    exit 1
  fi
  end=$EPOCHREALTIME
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f", e - s }'
}
# phase [COMMAND...]: the 30 products at n = 1000, p = 31 less p = 1.
phase() {
  local whole io
  whole=$(wall "$n1000_p31" "$@")
  io=$(wall "$n1000_p1" "$@")
  awk -v w="$whole" -v i="$io" 'BEGIN { if (w == "inf" || i == "inf") print "inf"; else printf "%.4f", w - i }'
}
# pairs COUNT MEASURE ARGS...: COUNT pairs of (one processor, all), one line each.
pairs() {
  local count=$1 k one all
  shift
  for ((k = 0; k < count; ++k)); do
    one=$("$@" taskset -c "${cpus[0]}")
    all=$("$@")
    echo "$one $all"
    # A run past the limit is not repeated: the script ends in bounded time.
    [[ $one != inf && $all != inf ]] || break
  done
}
# summary LABEL: the medians of one, all, all / one and one / all, from pairs on stdin: a
# line for the reader, then the two ratios on a line of their own.
summary() {
  awk -v label="$1" '
    function median(a, k,   i, j, t) {
      for (i = 2; i <= k; ++i) for (j = i; j > 1 && a[j - 1] > a[j]; --j) {
        t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
      return k % 2 ? a[(k + 1) / 2] : (a[k / 2] + a[k / 2 + 1]) / 2 }
    { ++k; o[k] = $1; a[k] = $2
      r[k] = ($1 == "inf" || $2 == "inf" || $1 <= 0) ? 1e9 : $2 / $1
      s[k] = ($1 == "inf" || $2 == "inf" || $2 <= 0) ? 0 : $1 / $2 }
    END {
      printf "  %-7s one %9.3f s   all %9.3f s   all/one %6.2fx   one/all %6.2fx   (%d pairs)\n",
             label, median(o, k), median(a, k), median(r, k), median(s, k), k
      printf "%.4f %.4f\n", median(r, k), median(s, k) }'
}
# measure LABEL COUNT MEASURE ARGS...: the pairs and their summary; sets all_over_one and
# one_over_all.
measure() {
  local label=$1 count=$2 result
  shift 2
  result=$(pairs "$count" "$@" | summary "$label")
  echo "${result%$'\n'*}"
  read -r all_over_one one_over_all <<< "${result##*$'\n'}"
}
verdict() {  # TEXT CONDITION(awk)
  if awk "BEGIN { exit !($2) }"; then echo "    met: $1"; else echo "    NOT met: $1"; fi
}

echo "busy_machine: $processors processors, $(basename "$build") build, uptime: $(uptime)"
for load in full half none; do
  case $load in
    full) busy=$processors ;;
    half) busy=$((processors / 2)) ;;
    none) busy=0 ;;
  esac
  free=$((processors - busy))
  start_loops "$busy"
  sleep 0.2
  echo
  echo "== $load load: $busy busy loops, $free processors free =="
  measure cycle "$runs" wall "$cycle"
  cycle_ratio=$all_over_one
  measure dense "$runs" wall "$dense"
  dense_ratio=$all_over_one
  measure n1000 "$large_runs" phase
  n1000_speedup=$one_over_all
  case $load in
    full)
      verdict "cycle all/one $cycle_ratio <= 1.1" "$cycle_ratio <= 1.1"
      verdict "dense all/one $dense_ratio <= 1.1" "$dense_ratio <= 1.1"
      ;;
    half)
      verdict "n1000 one/all $n1000_speedup >= 0.7 x $free free" "$n1000_speedup >= 0.7 * $free"
      ;;
    none)
      verdict "n1000 one/all $n1000_speedup >= 0.9 x $processors" \
        "$n1000_speedup >= 0.9 * $processors"
      verdict "cycle all/one $cycle_ratio <= 1" "$cycle_ratio <= 1"
      best=inf
      for ((k = 0; k < runs; ++k)); do
        t=$(wall "$perm")
        best=$(awk -v a="$t" -v b="$best" 'BEGIN { print (b == "inf" || (a != "inf" && a < b)) ? a : b }')
      done
      echo "  perm    all, fastest of $runs: $best s"
      verdict "perm $best s < 0.1 s" "\"$best\" != \"inf\" && $best < 0.1"
      ;;
  esac
  stop_loops
done
