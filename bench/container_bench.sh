#!/usr/bin/env bash
# Whole kalvo-decode runs, WAV in -> WAV out against FLAC in -> FLAC out, on
# 24-bit 96 kHz stereo programme material: speed in times real time and peak
# memory (maximum resident set size), at two lengths to show that memory does
# not grow with the file. Prints a Markdown table.
# Usage: bench/container_bench.sh [BUILD_DIR] [MINUTES...]
#   (default build/test, 1 and 10 minutes; builds nothing; needs sox and
#   GNU time, both installed by scripts/setup.sh; about 0.7 GB of space for
#   10 minutes)
set -euo pipefail
build=${1:-build/test}
shift || true
minutes=("$@")
[ ${#minutes[@]} -gt 0 ] || minutes=(1 10)
bin=$build/cli
for exe in kalvo-decode kalvo-testsignal; do
  [ -x "$bin/$exe" ] || { echo "container_bench: $bin/$exe missing; build $build first" >&2; exit 2; }
done
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kalvocontainer.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

echo "container_bench: $(nproc) cores, load average $(cut -d" " -f1-3 /proc/loadavg), build $build"
echo
echo "| input -> output | length | times real time | peak memory (MiB) |"
echo "|---|---|---|---|"
for m in "${minutes[@]}"; do
  seconds=$((m * 60))
  wav=$tmp/prog_${m}.wav
  flac=$tmp/prog_${m}.flac
  "$bin/kalvo-testsignal" programme -r 96000 -b 24 -s "$seconds" -o "$wav" >/dev/null
  sox "$wav" "$flac"
  for kind in wav flac; do
    in=$tmp/prog_${m}.$kind
    out=$tmp/out_${m}.$kind
    rm -f "$out"
    start=$(date +%s%N)
    /usr/bin/time -f '%M' -o "$tmp/rss" "$bin/kalvo-decode" -m ii -l -6.5 "$in" -o "$out" >/dev/null 2>&1
    end=$(date +%s%N)
    rss_kb=$(tail -n 1 "$tmp/rss")
    speed=$(awk -v s="$seconds" -v ns=$((end - start)) 'BEGIN { printf "%.0f", s / (ns / 1e9) }')
    mib=$(awk -v k="$rss_kb" 'BEGIN { printf "%.1f", k / 1024 }')
    echo "| $kind -> $kind | $m min | $speed | $mib |"
    rm -f "$out"
  done
  rm -f "$wav" "$flac"
done
