#!/usr/bin/env bash
# The measured inputs of the scaling figure in docs/cluster.md: kalvo-decode's
# speed on one core for 96 kHz 24-bit stereo (a 10-minute programme, encoded
# HighCom II, decoded with and without a record), and its cost per file apart
# from the audio (many tiny tapes: a process per tape, one process for all,
# and a --continue pass over tapes already decoded). Best of KALVO_BENCH_RUNS
# runs (default 3), on core 0.
# Usage: bench/cluster_bench.sh [BUILD_DIR] [TINY_COUNT]
set -euo pipefail
build=${1:-build/release}
count=${2:-200}
runs=${KALVO_BENCH_RUNS:-3}
decode=$build/cli/kalvo-decode
for exe in "$decode" "$build/cli/kalvo-encode" "$build/cli/kalvo-testsignal"; do
  [ -x "$exe" ] || { echo "cluster_bench: $exe missing; build $build first" >&2; exit 2; }
done
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kalvocluster.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
rate=96000 bits=24 long_s=600 tiny_s=0.1
one_core=(taskset -c 0)

now_ns() { date +%s%N; }
# Seconds (3 decimals) of the fastest of $runs runs of "$@", after PREPARE.
best_of() {
  local prepare=$1 best='' t0 t1 d
  shift
  for ((r = 0; r < runs; r++)); do
    eval "$prepare"
    t0=$(now_ns)
    "$@" >/dev/null 2>&1 || true
    t1=$(now_ns)
    d=$(((t1 - t0) / 1000000))
    if [ -z "$best" ] || [ "$d" -lt "$best" ]; then best=$d; fi
  done
  printf '%d.%03d\n' $((best / 1000)) $((best % 1000))
}

"$build/cli/kalvo-testsignal" programme -r $rate -b $bits -s $long_s -o "$tmp/prog.wav" >/dev/null
"$build/cli/kalvo-encode" -q -m ii -l -6.5 -o "$tmp/tape.wav" "$tmp/prog.wav"
rm -f "$tmp/prog.wav"
bytes=$(stat -c %s "$tmp/tape.wav")
plain=$(best_of 'rm -f "$tmp/tape_dec.wav"' "${one_core[@]}" "$decode" -q -m ii -l -6.5 -j 1 "$tmp/tape.wav")
recorded=$(best_of 'rm -f "$tmp/tape_dec.wav" "$tmp/r.jsonl"' "${one_core[@]}" "$decode" -q -m ii -l -6.5 -j 1 \
  --continue --report "$tmp/r.jsonl" "$tmp/tape.wav")
out_bytes=$(stat -c %s "$tmp/tape_dec.wav")
rm -f "$tmp/tape.wav" "$tmp/tape_dec.wav"

mkdir -p "$tmp/tiny"
"$build/cli/kalvo-testsignal" programme -r $rate -b $bits -s $tiny_s -o "$tmp/one.wav" >/dev/null
"$build/cli/kalvo-encode" -q -m ii -l -6.5 -o "$tmp/one_enc.wav" "$tmp/one.wav"
for ((i = 0; i < count; i++)); do cp "$tmp/one_enc.wav" "$(printf '%s/tiny/%05d.wav' "$tmp" "$i")"; done
per_process() {
  for f in "$tmp"/tiny/*.wav; do
    "${one_core[@]}" "$decode" -q -m ii -l -6.5 -j 1 --continue --report "$tmp/t.jsonl" -d "$tmp/out" "$f"
  done
}
fresh='rm -rf "$tmp/out" "$tmp/t.jsonl"'
separate=$(best_of "$fresh" per_process)
together=$(best_of "$fresh" "${one_core[@]}" "$decode" -q -m ii -l -6.5 -j 1 --continue \
  --report "$tmp/t.jsonl" -d "$tmp/out" "$tmp/tiny")
passed_over=$(best_of 'rm -f "$tmp/t.jsonl"' "${one_core[@]}" "$decode" -q -m ii -l -6.5 -j 1 --continue \
  --report "$tmp/t.jsonl" -d "$tmp/out" "$tmp/tiny")

awk -v s="$long_s" -v plain="$plain" -v rec="$recorded" -v bytes="$bytes" -v ob="$out_bytes" \
  -v n="$count" -v tiny="$tiny_s" -v sep="$separate" -v tog="$together" -v over="$passed_over" '
BEGIN {
  printf "one core, %d s of 96 kHz 24-bit stereo (%d bytes in, %d out):\n", s, bytes, ob
  printf "  decode alone          %7.3f s  %6.1fx real time  %6.1f MB/s read + written\n", plain, s / plain, (bytes + ob) / plain / 1e6
  printf "  with --report         %7.3f s  %6.1fx real time  %6.1f MB/s read + written\n", rec, s / rec, (bytes + ob) / rec / 1e6
  printf "  one hour of tape      %7.1f s of a core with --report\n", 3600 * rec / s
  printf "%d tapes of %.1f s, --report --continue:\n", n, tiny
  printf "  a process per tape    %7.1f ms per tape\n", 1000 * sep / n
  printf "  one process for all   %7.1f ms per tape\n", 1000 * tog / n
  printf "  passed over (done)    %7.1f ms per tape\n", 1000 * over / n
}'
