#!/usr/bin/env bash
# How long kalvo-decode takes to plan a large batch: the time from its start
# until the first output of a folder of N small files appears, against the
# time the whole batch takes, and the same for a second kalvo-decode (an
# older build, to compare). Best of KALVO_BENCH_RUNS runs.
# Usage: bench/plan_bench.sh [BUILD_DIR] [N] [OTHER_KALVO_DECODE]
set -euo pipefail
build=${1:-build/release}
count=${2:-4000}
other=${3:-}
decode=$build/cli/kalvo-decode
testsignal=$build/cli/kalvo-testsignal
for exe in "$decode" "$testsignal"; do
  [ -x "$exe" ] || { echo "plan_bench: $exe missing; build $build first" >&2; exit 2; }
done
runs=${KALVO_BENCH_RUNS:-3}

tmp=$(mktemp -d "${TMPDIR:-/tmp}/kalvoplan.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/in"
"$testsignal" programme -r 44100 -c 1 -b 16 -o "$tmp/one.wav" -s 0.01 >/dev/null
for ((i = 0; i < count; i++)); do
  cp "$tmp/one.wav" "$(printf '%s/in/%05d.wav' "$tmp" "$i")"
done

now_ns() { date +%s%N; }
# Milliseconds until the first output (or its temporary file) appears, and
# until the run ends; the best of $runs runs each.
measure() {
  local exe=$1 best_first= best_all= t0 t1 t2
  for ((r = 0; r < runs; r++)); do
    rm -rf "$tmp/out" && mkdir "$tmp/out"
    t0=$(now_ns)
    "$exe" -q -j 1 -d "$tmp/out" "$tmp/in" >/dev/null 2>&1 &
    local pid=$!
    while [ -z "$(ls -A "$tmp/out")" ] && kill -0 "$pid" 2>/dev/null; do sleep 0.005; done
    t1=$(now_ns)
    wait "$pid" || true
    t2=$(now_ns)
    local first=$(((t1 - t0) / 1000000)) all=$(((t2 - t0) / 1000000))
    if [ -z "$best_first" ] || [ "$first" -lt "$best_first" ]; then best_first=$first; fi
    if [ -z "$best_all" ] || [ "$all" -lt "$best_all" ]; then best_all=$all; fi
  done
  echo "$best_first $best_all"
}

read -r first all < <(measure "$decode")
echo "$count files, $decode: first output after $first ms, whole batch $all ms"
if [ -n "$other" ]; then
  read -r ofirst oall < <(measure "$other")
  echo "$count files, $other: first output after $ofirst ms, whole batch $oall ms"
  awk -v a="$first" -v b="$ofirst" 'BEGIN { printf "time to first output: %.1f x shorter\n", b / (a > 0 ? a : 1) }'
fi
