#!/usr/bin/env bash
# The worst round trip decode(encode(x)) through files, over every rate and
# mode: programme material, tone bursts up to 0 dBFS, sweeps from 20 Hz (to
# 20 kHz or 0.45 of the rate) at -10 and -3 dBFS and pink noise, stored as
# 32-bit float, 24- and 16-bit, encoded and decoded at reference levels -20,
# -10 and 0 dB. For each rate and mode it prints the largest peak of
# x - decode(encode(x)) in dBFS over the signals, formats and levels whose
# encoded file did not clip (clipping is counted and reported by the encoder,
# and is no error of the round trip), the case that gave it, and the largest
# "within" figure of the encoder's result line (its own error before the file
# rounds its output); then the worst of each mode. The bounds kalvo-encode
# states (FileRoundTripBoundDbfs) must lie above those with a margin.
# Usage: bench/roundtrip_bound.sh [BUILD_DIR] [SECONDS]   (default build/test, 10; builds nothing)
set -euo pipefail
build=${1:-build/test}
seconds=${2:-10}
bin=$build/cli
for exe in kalvo-encode kalvo-decode kalvo-testsignal; do
  [ -x "$bin/$exe" ] || { echo "roundtrip_bound: $bin/$exe missing; build $build first" >&2; exit 2; }
done
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kalvobound.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

make_signal() { # signal rate bits file
  case $1 in
    programme) "$bin/kalvo-testsignal" programme -r "$2" -b "$3" -s "$((2 * seconds))" -o "$4" ;;
    bursts) "$bin/kalvo-testsignal" bursts -r "$2" -b "$3" --freq 2000 \
      --levels -40,-30,-20,-10,-3,0 --burst 0.5 --gap 0.5 -o "$4" ;;
    sweep | loudsweep) "$bin/kalvo-testsignal" sweep -r "$2" -b "$3" --from 20 \
      --to "$(($2 * 45 / 100 < 20000 ? $2 * 45 / 100 : 20000))" \
      --level "$([ "$1" = sweep ] && echo -10 || echo -3)" -s "$seconds" -o "$4" ;;
    pink) "$bin/kalvo-testsignal" pink -r "$2" -b "$3" --level -20 -s "$seconds" -o "$4" ;;
  esac >/dev/null 2>&1
}

echo "roundtrip_bound: $(nproc) cores, load average $(cut -d" " -f1-3 /proc/loadavg), build $build"
echo
echo "| rate | mode | worst peak residual (dBFS) | its case (signal, stored as, level) | encoder's largest \"within\" (dBFS) | runs clipped |"
echo "|---|---|---|---|---|---|"
declare -A mode_worst mode_case
for rate in 32000 44100 48000 88200 96000 176400 192000; do
  for mode in early later ii; do
    worst=-999 worst_case= within=-999 clipped=0
    for signal in programme bursts sweep loudsweep pink; do
      for bits in 32f 24 16; do
        clean=$tmp/${signal}_${rate}_$bits.wav
        [ -f "$clean" ] || make_signal "$signal" "$rate" "$bits" "$clean"
        for level in -20 -10 0; do
          line=$("$bin/kalvo-encode" -f -j 1 -m "$mode" -l "$level" -o "$tmp/enc.wav" "$clean" 2>&1 || true)
          if [[ $line == *"samples clipped"* || $line == *"sample clipped"* ]]; then
            clipped=$((clipped + 1))
            continue
          fi
          w=$(sed -nE 's/.*\(within (-?[0-9.]+) dBFS\).*/\1/p' <<<"$line")
          [ -n "$w" ] && within=$(awk -v a="$within" -v b="$w" 'BEGIN { print (b > a ? b : a) }')
          "$bin/kalvo-decode" -q -f -j 1 -m "$mode" -l "$level" -o "$tmp/dec.wav" "$tmp/enc.wav"
          peak=$("$bin/kalvo-testsignal" compare "$clean" "$tmp/dec.wav" | head -n 1 |
            sed -E 's/.*peak (-?[0-9.]+|-inf) dBFS.*/\1/')
          [ "$peak" = -inf ] && peak=-999
          if awk -v a="$peak" -v b="$worst" 'BEGIN { exit !(a > b) }'; then
            worst=$peak worst_case="$signal, $bits, $level dB"
          fi
        done
      done
    done
    echo "| $rate | $mode | $worst | $worst_case | $within | $clipped |"
    if awk -v a="$worst" -v b="${mode_worst[$mode]:--999}" 'BEGIN { exit !(a > b) }'; then
      mode_worst[$mode]=$worst mode_case[$mode]="$rate Hz, $worst_case"
    fi
  done
done
echo
for mode in early later ii; do
  echo "worst of $mode: ${mode_worst[$mode]} dBFS (${mode_case[$mode]})"
done
