#!/usr/bin/env bash
# Whole-program runs of the release matpow on generated inputs, with the output going to a
# file:
#   1. wall time and peak memory (maximum resident set size, from /usr/bin/time -v) for
#      n = 1000, p = 2; n = 300, p = 30; n = 1000, p = 1, the peak memory also as a share of
#      the three matrices' 24·n² bytes;
#   2. the C stdio baseline on the n = 1000, p = 1 input, and matpow's time against it; the
#      floor: a program built here (cc) that makes the same 128-byte reads and writes and
#      nothing else, against matpow in interleaved runs, for n = 1000, p = 1 on both inputs
#      and n = 500, p = 6, with strace's counts of both programs' calls;
#   3. the share of the run spent in the read and write system calls of the 128-byte
#      hand-overs (strace -c for the exact counts, perf when the machine has hardware
#      counters, and the system time of the untraced run);
#   4. callgrind instruction counts for the reading and writing paths (n = 200 and
#      n = 100, p = 1), which are repeatable on a noisy machine, on both inputs: six
#      decimals below one, and the mix of the shapes people type (make_input.py --mix);
#   5. n = 500, p = 6 against the plain i, j, k loops alone (bench/plain_power: the products
#      only, by reference::Product) on the same matrix: the whole program's speed-up, where
#      its time goes (the untraced system time, the user time of an n = 500, p = 1 run that
#      only reads and writes), and strace -c of the run;
#   6. n = 1000, p = 7: the product phase on every processor and on processor 0 alone, as
#      the longest pause between system calls and as the p = 7 run less the p = 1 run;
#   7. the early finish: a 200 x 200 permutation whose powers repeat with period 60, to
#      p = 2147483647, and to p = -2147483648 (its inverse's powers).
#
# The figures of each input are summed up at the end of section 4: instructions a number at
# n = 200, p = 1 under callgrind, with the output to a file and to /dev/null (where every
# prompt and line is handed over on its own, as on a console), and matpow / floor at
# n = 1000, p = 1. --inputs runs only those (the floor pairs of 2 and the counts of 4).
#
# usage: bench/whole_program.sh [--inputs] [BUILD_DIR]   (default: build/bench, the bench preset)
# MATPOW_BENCH_RUNS (default 3): runs per case, the fastest is shown (for the floor, the
# median of the pairs). MATPOW_BENCH_SHORT=1: one run of each case, no matrix larger than
# 12 x 12 but the permutation's, and the files kept apart from the full runs' (CI starts the
# script so, to show that it still runs; the figures then mean nothing).
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "$0")" && pwd)
only_inputs=false
if [[ ${1:-} == --inputs ]]; then
  only_inputs=true
  shift
fi
build=$(cd "${1:-$here/../build/bench}" && pwd)
matpow=$build/dialogue/matpow
baseline=$build/bench/c_baseline
plain_power=$build/bench/plain_power
work=$build/bench/whole_program
runs=${MATPOW_BENCH_RUNS:-3}
short=${MATPOW_BENCH_SHORT:-}
if [[ -n $short ]]; then
  work=$build/bench/whole_program_short
  runs=1
fi
mkdir -p "$work"

for program in "$matpow" "$baseline" "$plain_power"; do
  [[ -x $program ]] || { echo "missing $program: build the bench preset first" >&2; exit 1; }
done
for tool in /usr/bin/time python3 strace valgrind callgrind_annotate; do
  command -v "$tool" > /dev/null || { echo "missing $tool (see make bench)" >&2; exit 1; }
done

# The two inputs: six decimals below one, and the mix of the shapes people type.
shapes="six mix"
declare -A shape_name=([six]="six decimals below one" [mix]="the mix of shapes")

# input N P [SHAPE]: the path of the generated input (six decimals unless SHAPE is mix, at
# most 12 x 12 in the shortest mode), made once.
input() {
  local n=$1 shape=${3:-six} flag=()
  if [[ -n $short && $n -gt 12 ]]; then n=12; fi
  local file=$work/input_n${n}_p$2.txt
  if [[ $shape == mix ]]; then
    file=$work/input_n${n}_p$2_mix.txt
    flag=(--mix)
  fi
  if [[ ! -s $file || $here/make_input.py -nt $file ]]; then
    python3 "$here/make_input.py" "${flag[@]}" "$n" "$2" "$file"
  fi
  echo "$file"
}

# timed PROGRAM INPUT OUTPUT: the fastest of $runs runs under /usr/bin/time -v; sets wall,
# user, sys (seconds), rss (KiB) and status.
timed() {
  local log=$work/time.log best=""
  for ((run = 0; run < runs; ++run)); do
    /usr/bin/time -v -o "$log" "$1" < "$2" > "$3" || true
    local w u s r st
    w=$(awk -F': ' '/Elapsed \(wall clock\)/ {
          n = split($2, t, ":"); v = 0; for (i = 1; i <= n; ++i) v = v * 60 + t[i]
          print v }' "$log")
    u=$(awk -F': ' '/User time/ {print $2}' "$log")
    s=$(awk -F': ' '/System time/ {print $2}' "$log")
    r=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$log")
    st=$(awk -F': ' '/Exit status/ {print $2}' "$log")
    if [[ -z $best ]] || awk -v a="$w" -v b="$best" 'BEGIN { exit !(a < b) }'; then
      best=$w wall=$w user=$u sys=$s rss=$r status=$st
    fi
  done
  if [[ $status != 0 ]]; then
    echo "warning: $(basename "$1") < $(basename "$2") ended with status $status" >&2
  fi
}

if ! $only_inputs; then
echo "== whole-program runs (release matpow, output to a file, fastest of $runs) =="
# The footprint of the process itself (code, libraries, stack, stream buffers): an n = 1 run.
timed "$matpow" "$(input 1 1)" "$work/output_n1_p1.txt"
rss_fixed=$rss
echo "peak RSS of an n = 1 run (the process without matrices): $rss_fixed KiB"
printf '%-16s %8s %7s %7s %9s %10s %10s %15s %12s\n' case "wall s" "user s" "sys s" \
  "peak MiB" "24n^2 MiB" "peak/24n^2" "(peak-n1)/24n^2" "output bytes"
row() {  # label n output
  local matrices
  matrices=$(awk -v n="$2" 'BEGIN { print 24 * n * n }')
  awk -v l="$1" -v w="$wall" -v u="$user" -v s="$sys" -v r="$rss" -v m="$matrices" \
      -v f="$rss_fixed" -v o="$(stat -c %s "$3")" 'BEGIN {
    printf "%-16s %8.2f %7.2f %7.2f %9.1f %10.1f %9.0f%% %14.0f%% %12d\n",
           l, w, u, s, r / 1024, m / 1048576, 100 * r * 1024 / m, 100 * (r - f) * 1024 / m, o }'
}
for case in "1000 2" "300 30" "1000 1"; do
  set -- $case
  in=$(input "$1" "$2")
  out=$work/output_n$1_p$2.txt
  timed "$matpow" "$in" "$out"
  row "n=$1 p=$2" "$1" "$out"
  if [[ $1 == 1000 && $2 == 1 ]]; then
    matpow_wall=$wall matpow_user=$user matpow_sys=$sys matpow_out=$out
  fi
done

in=$(input 1000 1)
base_out=$work/baseline_n1000_p1.txt
timed "$baseline" "$in" "$base_out"
row "C stdio n=1000" 1000 "$base_out"
base_wall=$wall base_user=$user base_sys=$sys
awk -v mw="$matpow_wall" -v bw="$base_wall" -v mc="$matpow_user $matpow_sys" \
    -v bc="$base_user $base_sys" 'BEGIN {
  split(mc, m, " "); split(bc, b, " ")
  printf "\nmatpow / C stdio baseline, n = 1000, p = 1: wall %.2f / %.2f s = %.2fx, "\
         "user+sys %.2f / %.2f s = %.2fx\n", mw, bw, mw / bw, m[1] + m[2], b[1] + b[2],
         (m[1] + m[2]) / (b[1] + b[2]) }'
fi

echo
echo "== the floor: the same 128-byte reads and writes, and nothing else =="
# The system's own cost of a run: standard input read 128 bytes at a time to its end, and as
# many bytes as matpow writes handed over 128 at a time (the last block shorter), the writes
# spread among the reads. The bytes written are all alike; what they are costs nothing.
floor_source=$work/io_floor.c
floor=$work/io_floor
cat > "$floor_source" << 'C'
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* usage: io_floor OUTPUT_BYTES INPUT_BYTES < input > output */
int main(int argc, char **argv) {
  if (argc != 3) return 2;
  const long long output = atoll(argv[1]), input = atoll(argv[2]);
  char in[128], block[128];
  long long taken = 0, written = 0;
  memset(block, ' ', sizeof block);
  for (;;) {
    const ssize_t got = read(0, in, sizeof in);
    if (got <= 0) break;
    taken += got;
    const long long due = input > 0 ? output * taken / input : output;
    for (; written + 128 <= due; written += 128) {
      if (write(1, block, 128) != 128) return 1;
    }
  }
  for (; written + 128 <= output; written += 128) {
    if (write(1, block, 128) != 128) return 1;
  }
  if (written < output && write(1, block, output - written) != output - written) return 1;
  return 0;
}
C
if [[ ! -x $floor || $floor_source -nt $floor ]]; then
  ${CC:-cc} -O2 -o "$floor" "$floor_source"
fi
# floor_pairs N P [SHAPE]: matpow and the floor in turn, $runs pairs on the same input, each
# to a file; prints the medians and the median of the pairs' ratios, and keeps that median
# in floor_ratio[SHAPE].
declare -A floor_ratio
floor_pairs() {
  local in out bytes in_bytes start middle end pairs="" line shape=${3:-six}
  in=$(input "$1" "$2" "$shape")
  out=$work/floor_matpow_n$1_p$2_$shape.txt
  "$matpow" < "$in" > "$out"
  bytes=$(stat -c %s "$out")
  in_bytes=$(stat -c %s "$in")
  for ((run = 0; run < runs; ++run)); do
    start=$EPOCHREALTIME
    "$matpow" < "$in" > "$out"
    middle=$EPOCHREALTIME
    "$floor" "$bytes" "$in_bytes" < "$in" > "$work/floor_n$1_p$2.txt"
    end=$EPOCHREALTIME
    pairs+="$start $middle $end"$'\n'
  done
  line=$(printf '%s' "$pairs" | awk -v n="$1" -v p="$2" -v runs="$runs" -v s="${shape_name[$shape]}" '
    function median(a, k,   i, j, t) {
      for (i = 2; i <= k; ++i) for (j = i; j > 1 && a[j - 1] > a[j]; --j) {
        t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
      return k % 2 ? a[(k + 1) / 2] : (a[k / 2] + a[k / 2 + 1]) / 2 }
    NF == 3 { ++k; m[k] = $2 - $1; f[k] = $3 - $2; r[k] = m[k] / f[k] }
    END {
      printf "n = %4d, p = %d, %s: matpow %.3f s, the floor %.3f s (medians of %d pairs in "\
             "turn); matpow / floor %.2fx (median of the pairs, from %.2fx to %.2fx)\n",
             n, p, s, median(m, k), median(f, k), k, median(r, k), min(r, k), max(r, k) }
    function min(a, k,   i, v) { v = a[1]; for (i = 2; i <= k; ++i) if (a[i] < v) v = a[i]; return v }
    function max(a, k,   i, v) { v = a[1]; for (i = 2; i <= k; ++i) if (a[i] > v) v = a[i]; return v }')
  echo "$line"
  floor_ratio[$shape]=$(sed -n 's/.*matpow \/ floor \([0-9.]*\)x.*/\1/p' <<< "$line")
}
for shape in $shapes; do
  floor_pairs 1000 1 "$shape"
done
if ! $only_inputs; then
floor_pairs 500 6
# The same calls: strace counts both programs' reads and writes exactly.
in=$(input 1000 1)
strace -c -o "$work/strace_floor.txt" "$floor" "$(stat -c %s "$matpow_out")" "$(stat -c %s "$in")" \
  < "$in" > "$work/strace_floor.out"
strace -c -o "$work/strace_floor_matpow.txt" "$matpow" < "$in" > "$work/strace_floor_matpow.out"
for name in matpow floor; do
  file=$work/strace_floor.txt
  [[ $name == matpow ]] && file=$work/strace_floor_matpow.txt
  awk -v name="$name" '$NF == "read" { r = $4 } $NF == "write" { w = $4 }
    END { printf "  strace -c, n = 1000, p = 1: %-6s %7d reads, %7d writes\n", name, r, w }' "$file"
done

fi

if ! $only_inputs; then
echo
echo "== system calls, n = 1000, p = 1 =="
# Without a tracer: the kernel's share of the run. Nearly all of it is the read and write
# calls (the page faults of 24 MB are a few thousand).
awk -v w="$matpow_wall" -v s="$matpow_sys" -v bs="$base_sys" -v bw="$base_wall" 'BEGIN {
  printf "system time / wall time, no tracer: matpow %.2f / %.2f s = %.0f%%; "\
         "C baseline %.2f / %.2f s = %.0f%%\n", s, w, 100 * s / w, bs, bw, 100 * bs / bw }'
if perf stat -x, -e instructions:u true 2>&1 | grep -q '^[0-9]'; then
  echo "perf stat, user and kernel instructions of matpow:"
  perf stat -x, -e instructions:u,instructions:k "$matpow" < "$in" 2>&1 > /dev/null |
    awk -F, '{ printf "  %-16s %15s\n", $3, $1 }'
else
  echo "perf: no hardware counters on this machine, strace -c instead"
fi

# strace counts every call exactly; its times include the tracer's stop at every call, so
# the run takes much longer than without it.
traced() {  # name program untraced-system-seconds untraced-wall-seconds
  local log=$work/strace_$1.txt start end
  start=$(date +%s.%N)
  strace -c -f -o "$log" "$2" < "$in" > "$work/strace_$1.out"
  end=$(date +%s.%N)
  awk -v name="$1" -v a="$start" -v b="$end" -v sys="$3" -v wall="$4" '
    $NF == "read" || $NF == "write" { calls[$NF] = $4; seconds[$NF] = $2 }
    $NF == "total" { total = $2; all = $4 }
    END {
      traced = b - a
      printf "strace -c %-9s read %7d calls %6.3f s, write %7d calls %6.3f s (%d calls in "\
             "all, %.3f s);\n", name, calls["read"], seconds["read"], calls["write"],
             seconds["write"], all, total
      printf "  wall under strace %.2f s, read+write %.0f%% of it; untraced, the system time "\
             "%.2f s over these calls is %.2f us a call, %.0f%% of the wall time\n",
             traced, 100 * (seconds["read"] + seconds["write"]) / traced, sys,
             1e6 * sys / all, 100 * sys / wall }' "$log"
}
traced matpow "$matpow" "$matpow_sys" "$matpow_wall"
traced baseline "$baseline" "$base_sys" "$base_wall"
in_bytes=$(stat -c %s "$in")
out_bytes=$(stat -c %s "$matpow_out")
awk -v i="$in_bytes" -v o="$out_bytes" 'BEGIN {
  printf "(input %d bytes = %d reads of 128; output %d bytes = %d writes of 128)\n",
         i, (i + 127) / 128, o, (o + 127) / 128 }'

fi

echo
echo "== callgrind instruction counts (p = 1) =="
# callgrind_inclusive FILE FUNCTION-PATTERN: inclusive instructions of the matching functions.
callgrind_inclusive() {
  callgrind_annotate --inclusive=yes --threshold=100 "$1" 2> /dev/null |
    awk -v pattern="$2" '$0 ~ pattern { gsub(",", "", $1); sum += $1 } END { print sum + 0 }'
}
declare -A per_number per_number_device
for shape in $shapes; do
  echo "-- ${shape_name[$shape]} --"
  for n in 100 200; do
    cin=$(input "$n" 1 "$shape")
    for name in matpow baseline; do
      program=$matpow
      [[ $name == baseline ]] && program=$baseline
      file=$work/callgrind_${name}_n${n}_$shape.out
      valgrind --tool=callgrind --callgrind-out-file="$file" "$program" < "$cin" \
        > "$work/callgrind_${name}_n${n}_$shape.txt" 2> "$work/callgrind_${name}_n${n}_$shape.log"
      declare "total_${name}_$n=$(awk '/^totals:/ { print $2 }' "$file")"
    done
  done
  per_number[$shape]=$(awk -v m="$total_matpow_200" 'BEGIN { printf "%.0f", m / 40000 }')
  # The same run with the output on /dev/null, a character device: every prompt and every
  # line is handed over on its own, as on a console.
  file=$work/callgrind_matpow_n200_${shape}_device.out
  valgrind --tool=callgrind --callgrind-out-file="$file" "$matpow" < "$(input 200 1 "$shape")" \
    > /dev/null 2> "$work/callgrind_matpow_n200_${shape}_device.log"
  per_number_device[$shape]=$(awk '/^totals:/ { printf "%.0f", $2 / 40000 }' "$file")
  awk -v m1="$total_matpow_100" -v m2="$total_matpow_200" -v b1="$total_baseline_100" \
      -v b2="$total_baseline_200" 'BEGIN {
    printf "%-10s %16s %16s %26s\n", "program", "Ir n=100", "Ir n=200", "Ir per number (increment)"
    printf "%-10s %16d %16d %26.0f\n", "matpow", m1, m2, (m2 - m1) / 30000
    printf "%-10s %16d %16d %26.0f\n", "C stdio", b1, b2, (b2 - b1) / 30000
    printf "matpow n=200 total / 40000 numbers: %.0f instructions a number, %.2fx the baseline\n",
           m2 / 40000, (m2 - m1) / (b2 - b1) }'
  file=$work/callgrind_matpow_n200_$shape.out
  echo "matpow n=200, inclusive instructions per number (40000 numbers, 2 labels each; the"
  echo "label, the line end, the flush and a real's usual text are inline in MainLine, so only"
  echo "their slow paths show):"
  for path in "reading:matpow::(ReadReal|DiscardLineSlow)\\(" \
              "  ReadReal:matpow::ReadReal\\(" \
              "  ParseOtherReal:matpow::ParseOtherReal\\(" \
              "  ParseGeneralReal:matpow::ParseGeneralReal\\(" \
              "  TenPower:matpow::TenPower\\(" \
              "  DiscardLineSlow:matpow::DiscardLineSlow\\(" \
              "writing:matpow::(FormatReal|AppendRealText|WriteJoinedSlow|EndLineSlow|DeviceFlushSlow)\\(" \
              "  FormatReal:matpow::FormatReal\\(" \
              "  AppendRealText:matpow::AppendRealText\\(" \
              "  WriteJoinedSlow:matpow::WriteJoinedSlow\\(" \
              "  EndLineSlow:matpow::EndLineSlow\\("; do
    label=${path%%:*}
    pattern=${path#*:}
    awk -v l="$label" -v ir="$(callgrind_inclusive "$file" "$pattern")" 'BEGIN {
      printf "  %-22s %6.0f\n", l, ir / 40000 }'
  done
  for output in file device; do
    file=$work/callgrind_matpow_n200_$shape.out
    where="to a file"
    if [[ $output == device ]]; then
      file=$work/callgrind_matpow_n200_${shape}_device.out
      where="to /dev/null"
    fi
    echo "the top functions by their own instructions a number (n = 200, output $where):"
    callgrind_annotate --threshold=98 "$file" 2> /dev/null |
      awk '/file:function/ { go = 1; next }
           go && $1 ~ /^[0-9,]+$/ { ir = $1; gsub(",", "", ir); name = $0
             sub(/^[^?]*\?\?\?:/, "", name); gsub(/\(anonymous namespace\)::/, "", name)
             sub(/ \[.*/, "", name); sub(/\(.*/, "", name)
             if (++shown <= 12) printf "  %-50s %6.1f\n", name, ir / 40000 }'
  done
done
echo "(valgrind computes x87 arithmetic in double precision, so the counts are those of the"
echo " code paths, not a check of the results)"
echo
echo "the figures of each input:"
printf '  %-24s %22s %22s %20s\n' input "instructions a number" "instructions a number" \
  "matpow / floor"
printf '  %-24s %22s %22s %20s\n' "" "(n = 200, p = 1," "(n = 200, p = 1," "(n = 1000, p = 1)"
printf '  %-24s %22s %22s %20s\n' "" "output to a file)" "output to /dev/null)" ""
for shape in $shapes; do
  printf '  %-24s %22s %22s %19sx\n' "${shape_name[$shape]}" "${per_number[$shape]}" \
    "${per_number_device[$shape]}" "${floor_ratio[$shape]}"
done
$only_inputs && exit 0

echo
echo "== n = 500, p = 6: the whole program against the plain i, j, k loops alone =="
in=$(input 500 6)
out=$work/output_n500_p6.txt
timed "$matpow" "$in" "$out"
program_wall=$wall program_user=$user program_sys=$sys program_rss=$rss
plain=""
for ((run = 0; run < runs; ++run)); do
  seconds=$("$plain_power" < "$in")
  if [[ -z $plain ]] || awk -v a="$seconds" -v b="$plain" 'BEGIN { exit !(a < b) }'; then
    plain=$seconds
  fi
done
timed "$matpow" "$(input 500 1)" "$work/output_n500_p1.txt"
awk -v w="$program_wall" -v u="$program_user" -v s="$program_sys" -v r="$program_rss" \
    -v plain="$plain" -v io_wall="$wall" -v io_user="$user" -v io_sys="$sys" 'BEGIN {
  printf "matpow wall %.3f s (user %.2f s, sys %.2f s, peak %.1f MiB); plain loops, the five "\
         "products alone, %.3f s\n", w, u, s, r / 1024, plain
  printf "whole program speed-up over the plain loops: %.2fx\n", plain / w
  printf "the same reading and writing at p = 1: wall %.3f s (user %.2f s, sys %.2f s), "\
         "%.0f%% of the p = 6 run\n", io_wall, io_user, io_sys, 100 * io_wall / w }'
# To a file, as above: a character device such as /dev/null is written as a console is.
strace -c -f -o "$work/strace_n500_p6.txt" "$matpow" < "$in" > "$work/strace_n500_p6.out"
awk '$NF == "read" || $NF == "write" || $NF == "futex" || $NF == "total" {
       printf "  strace -c: %-6s %8d calls %8.3f s\n", $NF, $4, $2 }' "$work/strace_n500_p6.txt"

echo
echo "== n = 1000, p = 7: the six products on every processor and on one =="
# The product phase alone: the longest pause between two of the run's reads and writes, from
# the last element read to the first result written, from the system-call tracepoint under
# perf (the calls are not stopped, so the run keeps its speed), or else from strace -ttt with
# its seccomp filter (which stops at every read and write, but not during the pause). The
# difference of a p = 7 and a p = 1 run, below, counts the 8% more output of p = 7 as well
# (its larger results have more digits). One processor is processor 0, as taskset -c 0.
processors=$(nproc)
case $(uname -m) in
  x86_64) read_write='$3 == 0 || $3 == 1' ;;
  aarch64) read_write='$3 == 63 || $3 == 64' ;;
  *) read_write='' ;;
esac
tracer=""
if [[ -n $read_write ]] && perf record -q -e raw_syscalls:sys_enter -o "$work/perf_probe.data" \
    true > /dev/null 2>&1; then
  tracer=perf
elif strace -f --seccomp-bpf -e trace=read -o /dev/null true 2> /dev/null; then
  tracer=strace
fi
# longest_pause [COMMAND...]: the pause of one run of matpow < the n = 1000, p = 7 input.
longest_pause() {
  local in trace
  in=$(input 1000 7)
  if [[ $tracer == perf ]]; then
    trace=$work/phase.data
    perf record -q -e raw_syscalls:sys_enter -o "$trace" "$@" "$matpow" < "$in" \
      > "$work/output_phase.txt" 2> /dev/null
    perf script -i "$trace" -F time,trace 2> /dev/null |
      awk '$2 == "NR" && ('"$read_write"') {
             t = $1 + 0; if (last && t - last > pause) pause = t - last; last = t }
           END { printf "%.4f", pause }'
  else
    trace=$work/strace_phase.txt
    strace -f --seccomp-bpf -e trace=read,write -ttt -o "$trace" "$@" "$matpow" < "$in" \
      > "$work/output_phase.txt"
    awk '{ t = $2 + 0; if (last && t - last > pause) pause = t - last; last = t }
         END { printf "%.4f", pause }' "$trace"
  fi
}
# product_phase [COMMAND...]: the fastest of $runs pauses, in seconds.
product_phase() {
  local best="" pause
  for ((run = 0; run < runs; ++run)); do
    pause=$(longest_pause "$@")
    if [[ -z $best ]] || awk -v a="$pause" -v b="$best" 'BEGIN { exit !(a < b) }'; then
      best=$pause
    fi
  done
  echo "$best"
}
if [[ -n $tracer ]]; then
  all=$(product_phase)
  one=$(product_phase taskset -c 0)
  awk -v a="$all" -v o="$one" -v p="$processors" -v t="$tracer" 'BEGIN {
    printf "product phase (%s): %.3f s on %d processors, %.3f s on one: %.2fx (%.0f%% of %d)\n",
           t, a, p, o, o / a, 100 * o / a / p, p }'
else
  echo "(neither perf's system-call tracepoint nor strace's seccomp filter here: the product"
  echo " phase is not measured)"
fi
# fastest_wall INPUT [COMMAND...]: the fastest of $runs wall times of matpow < INPUT.
fastest_wall() {
  local in=$1 best="" start end
  shift
  for ((run = 0; run < runs; ++run)); do
    start=$EPOCHREALTIME
    "$@" "$matpow" < "$in" > "$work/output_phase.txt"
    end=$EPOCHREALTIME
    best=$(awk -v b="$best" -v w="$(awk -v s="$start" -v e="$end" 'BEGIN { print e - s }')" \
               'BEGIN { print (b == "" || w < b) ? w : b }')
  done
  echo "$best"
}
p1_all=$(fastest_wall "$(input 1000 1)")
p7_all=$(fastest_wall "$(input 1000 7)")
p1_one=$(fastest_wall "$(input 1000 1)" taskset -c 0)
p7_one=$(fastest_wall "$(input 1000 7)" taskset -c 0)
awk -v a1="$p1_all" -v a7="$p7_all" -v o1="$p1_one" -v o7="$p7_one" -v p="$processors" 'BEGIN {
  printf "p = 7 less p = 1, fastest of each: %.3f - %.3f s on %d processors, %.3f - %.3f s "\
         "on one: %.2fx\n", a7, a1, p, o7, o1, (o7 - o1) / (a7 - a1) }'

echo
echo "== the early finish: a 200 x 200 permutation of order 60 =="
# Cycles of 3, 4 and 5, again and again, then fixed points (bench/make_cycle_input.py): the
# powers repeat with period 60.
permutation() {  # P OUTPUT
  python3 "$here/make_cycle_input.py" permutation "$1" "$2"
}
for p in 2147483647 -2147483648; do
  file=$work/permutation_p$p.txt
  [[ -s $file ]] || permutation "$p" "$file"
  timed "$matpow" "$file" "$work/permutation_p$p.out"
  awk -v p="$p" -v w="$wall" -v r="$rss" 'BEGIN {
    printf "p = %11s: wall %.3f s, peak %.1f MiB\n", p, w, r / 1024 }'
done
