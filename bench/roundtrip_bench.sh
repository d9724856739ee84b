#!/usr/bin/env bash
# How exactly decode(encode(x)) gives x back through files, per mode at
# -10 dB: the residual x - decode(encode(x)) as RMS and peak in dBFS, on 60 s
# of stereo programme material and on a 2 kHz burst sequence (-40 to 0 dBFS),
# with the files stored as 32-bit float, 24-bit and 16-bit; and the speed of
# whole kalvo-encode and kalvo-decode runs (one file, one core) in times real
# time. Prints a Markdown table.
# Usage: bench/roundtrip_bench.sh [BUILD_DIR]   (default build/test; builds nothing)
set -euo pipefail
build=${1:-build/test}
bin=$build/cli
for exe in kalvo-encode kalvo-decode kalvo-testsignal; do
  [ -x "$bin/$exe" ] || { echo "roundtrip_bench: $bin/$exe missing; build $build first" >&2; exit 2; }
done
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kalvoround.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

now_ns() { date +%s%N; }
# "RMS / peak" of the difference of two files, in dBFS.
residual() {
  "$bin/kalvo-testsignal" compare "$1" "$2" | head -n 1 |
    sed -E 's/.*RMS (-?[0-9.inf]+) dBFS, peak (-?[0-9.inf]+) dBFS.*/\1 \/ \2/'
}

echo "roundtrip_bench: $(nproc) cores, load average $(cut -d" " -f1-3 /proc/loadavg), build $build"
echo
echo "| mode | signal | stored as | residual RMS / peak (dBFS) |"
echo "|---|---|---|---|"
for mode in early later ii; do
  for signal in programme bursts; do
    for bits in 32f 24 16; do
      clean=$tmp/clean_${signal}_$bits.wav
      if [ ! -f "$clean" ]; then
        if [ "$signal" = programme ]; then
          "$bin/kalvo-testsignal" programme -r 44100 -b "$bits" -s 60 -o "$clean" >/dev/null
        else
          "$bin/kalvo-testsignal" bursts -r 44100 -b "$bits" --freq 2000 \
            --levels -40,-35,-30,-25,-20,-15,-10,-5,0 --burst 1 --gap 1 -o "$clean" \
            >/dev/null 2>&1
        fi
      fi
      "$bin/kalvo-encode" -q -f -j 1 -m "$mode" -l -10 -o "$tmp/enc.wav" "$clean" 2>/dev/null || true
      "$bin/kalvo-decode" -q -f -j 1 -m "$mode" -l -10 -o "$tmp/dec.wav" "$tmp/enc.wav" 2>/dev/null || true
      echo "| $mode | $signal | $bits | $(residual "$clean" "$tmp/dec.wav") |"
    done
  done
done

# Speed: the best of three whole runs on 60 s of stereo 44.1 kHz programme.
best_ms() {
  local best= t0 t1 ms
  for ((i = 0; i < 3; i++)); do
    t0=$(now_ns)
    "$@" >/dev/null 2>&1
    t1=$(now_ns)
    ms=$(((t1 - t0) / 1000000))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "$best"
}
echo
echo "| mode | kalvo-encode (x real time) | kalvo-decode (x real time) | encode time / decode time |"
echo "|---|---|---|---|"
clean=$tmp/clean_programme_32f.wav
for mode in early later ii; do
  enc=$(best_ms "$bin/kalvo-encode" -q -f -j 1 -m "$mode" -o "$tmp/enc.wav" "$clean")
  dec=$(best_ms "$bin/kalvo-decode" -q -f -j 1 -m "$mode" -o "$tmp/dec.wav" "$tmp/enc.wav")
  awk -v m="$mode" -v e="$enc" -v d="$dec" \
    'BEGIN { printf "| %s | %.0f | %.0f | %.2f |\n", m, 60000 / e, 60000 / d, e / d }'
done
