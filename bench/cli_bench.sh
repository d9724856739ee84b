#!/usr/bin/env bash
# Whole-process speed and memory of kalvo-decode, from one run:
#   1. mode 2 on 60 s of stereo 16-bit 44.1 kHz against the engine benchmark's
#      time for the same audio (target: at most 1.2 x), and the plain
#      per-sample decoder's time against the whole process (target: the
#      process at least 2.0 x as fast); the same with --report, whose
#      checksums run on a thread of their own (target: at most 1.05 x the
#      time without, on two cores); and the decode held to one core;
#   2. two such files with -j 2 against -j 1 held to one core, in audio
#      seconds per wall second (target: at least 1.8 x), and against -j 1
#      free to use both cores;
#   3. peak RSS on a 10 s file against a 10 min file (target: no growth).
# Usage: bench/cli_bench.sh [BUILD_DIR]   (default build/release; builds nothing)
set -euo pipefail
build=${1:-build/release}
decode=$build/cli/kalvo-decode
testsignal=$build/cli/kalvo-testsignal
enginebench=$build/bench/kalvo_engine_bench
for exe in "$decode" "$testsignal" "$enginebench"; do
  [ -x "$exe" ] || { echo "cli_bench: $exe missing; build $build first" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "cli_bench: /usr/bin/time missing (scripts/setup.sh)" >&2; exit 2; }
runs=${KALVO_BENCH_RUNS:-5}

tmp=$(mktemp -d "${TMPDIR:-/tmp}/kalvobench.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

now_ns() { date +%s%N; }
# Wall time in ms of one run of the command. The outputs in $tmp/out are
# removed before, outside the timing: a decode writes a new file, and
# freeing an old one is not part of its cost.
once_ms() {
  local t0 t1
  rm -f "$tmp"/out/*
  t0=$(now_ns)
  "$@" >/dev/null
  t1=$(now_ns)
  awk -v ns="$((t1 - t0))" 'BEGIN { printf "%.1f", ns / 1e6 }'
}
# The timed cases run in turn, $runs rounds of one run each, and each keeps
# its best: a burst of load on this shared machine then falls on every case
# of a round alike, not on all the runs of one case.
declare -A best
timed() { # NAME COMMAND...
  local name=$1 ms
  shift
  ms=$(once_ms "$@")
  if [ -z "${best[$name]:-}" ] || awk -v a="$ms" -v b="${best[$name]}" 'BEGIN { exit !(a < b) }'; then
    best[$name]=$ms
  fi
}
# Peak resident set in KiB of one run of the command.
peak_kib() {
  /usr/bin/time -f '%M' -o "$tmp/rss" "$@" >/dev/null
  tail -n 1 "$tmp/rss"
}

echo "cli_bench: $(nproc) cores, load average $(cut -d" " -f1-3 /proc/loadavg), build $build, best of $runs runs"
# Seed 7 for 60 s is the engine benchmark's own material.
programme() { "$testsignal" programme -r 44100 -c 2 -b 16 --seed "$1" -o "$2" -s "$3" >/dev/null; }
programme 7 "$tmp/a.wav" 60
programme 8 "$tmp/b.wav" 60
programme 9 "$tmp/s10.wav" 10
programme 10 "$tmp/m600.wav" 600
mkdir -p "$tmp/out"

# 1. The engine's time for the audio against the whole process.
"$enginebench" --benchmark_filter='^BM_(Engine|Plain)/2/' --benchmark_repetitions="$runs" \
  --benchmark_out="$tmp/engine.json" --benchmark_out_format=json >/dev/null 2>&1
# Best real time in ms of the iterations of benchmark $1 in the JSON.
bench_ms() {
  awk -F': ' -v want="$1" '
    /"name":/ { name = $2; gsub(/[",]/, "", name) }
    /"run_type":/ { iter = ($2 ~ /iteration/) }
    /"time_unit":/ { unit = $2 }
    /"real_time":/ && iter && index(name, want) == 1 { t = $2 + 0
      if (unit ~ /us/) t /= 1000; else if (unit ~ /ns/) t /= 1e6; else if (unit ~ /"s"/) t *= 1000
      if (best == "" || t < best) best = t }
    END { printf "%.1f", best }' "$tmp/engine.json"
}
engine_ms=$(bench_ms BM_Engine/2/)
plain_ms=$(bench_ms BM_Plain/2/)
for ((round = 0; round < runs; round++)); do
  timed cli "$decode" -q -m 2 -j 1 -o "$tmp/out/a_dec.wav" "$tmp/a.wav"
  timed report "$decode" -q -m 2 -j 1 --report "$tmp/out/records.jsonl" -o "$tmp/out/a_dec.wav" "$tmp/a.wav"
  # One core: the same decode with nothing beside it (no second thread).
  timed onecore taskset -c 0 "$decode" -q -m 2 -j 1 -o "$tmp/out/a_dec.wav" "$tmp/a.wav"
  timed j1 "$decode" -q -m 2 -j 1 -d "$tmp/out" "$tmp/a.wav" "$tmp/b.wav"
  timed j1core taskset -c 0 "$decode" -q -m 2 -j 1 -d "$tmp/out" "$tmp/a.wav" "$tmp/b.wav"
  timed j2 "$decode" -q -m 2 -j 2 -d "$tmp/out" "$tmp/a.wav" "$tmp/b.wav"
done
cli_ms=${best[cli]} report_ms=${best[report]} onecore_ms=${best[onecore]}
j1_ms=${best[j1]} j1core_ms=${best[j1core]} j2_ms=${best[j2]}
awk -v c="$cli_ms" -v e="$engine_ms" 'BEGIN {
  r = c / e
  printf "mode 2, 60 s stereo 16-bit 44.1 kHz: kalvo-decode %.1f ms, engine %.1f ms, ratio %.3f (target <= 1.2) %s\n",
    c, e, r, (r <= 1.2 ? "ok" : "MISSED") }'
awk -v c="$cli_ms" -v p="$plain_ms" 'BEGIN {
  r = p / c
  printf "plain per-sample decoder %.1f ms: kalvo-decode is %.2f x as fast (target >= 2.0) %s\n",
    p, r, (r >= 2.0 ? "ok" : "MISSED") }'
awk -v c="$cli_ms" -v r="$report_ms" 'BEGIN {
  q = r / c
  printf "with --report (checksums): %.1f ms, %.3f x the time without (target <= 1.05) %s\n",
    r, q, (q <= 1.05 ? "ok" : "MISSED") }'
awk -v c="$cli_ms" -v o="$onecore_ms" 'BEGIN {
  printf "one core (taskset -c 0): %.1f ms; two cores are %.2f x as fast\n", o, o / c }'

# 2. Two files at once.
# A job uses the second core itself where one is spare, so -j 2 is set
# against -j 1 on one core (the scaling of jobs) and on two (what -j 2 adds).
awk -v a="$j1core_ms" -v c="$j1_ms" -v b="$j2_ms" 'BEGIN {
  s1 = 120 / (a / 1000); s1b = 120 / (c / 1000); s2 = 120 / (b / 1000); r = s2 / s1
  printf "two 60 s files: -j 1 on one core %.1f ms (%.0f audio s/s), -j 2 %.1f ms (%.0f audio s/s), ratio %.2f (target >= 1.8) %s\n",
    a, s1, b, s2, r, (r >= 1.8 ? "ok" : "MISSED")
  printf "  -j 1 on two cores %.1f ms (%.0f audio s/s): -j 2 is %.2f x as fast\n", c, s1b, s2 / s1b }'

# 3. Peak memory against length.
rss10=$(peak_kib "$decode" -q -f -m 2 -j 1 -o "$tmp/out/s10_dec.wav" "$tmp/s10.wav")
rss600=$(peak_kib "$decode" -q -f -m 2 -j 1 -o "$tmp/out/m600_dec.wav" "$tmp/m600.wav")
awk -v a="$rss10" -v b="$rss600" 'BEGIN {
  r = b / a
  printf "peak RSS: 10 s file %d KiB, 10 min file %d KiB, ratio %.3f (target: no growth, 5 %% slack) %s\n",
    a, b, r, (r <= 1.05 ? "ok" : "MISSED") }'
