#!/usr/bin/env bash
# The level --calibrate finds on tapes made at a known reference level, over
# the whole range of its rule: every mode and rate, line-up tones at 100,
# 315, 400, 1000, 3150 and 8000 Hz, recorded through the compander (made by
# kalvo-encode) or flat, at the reference level and 6 dB under it. Each tape
# holds 4 s of tone (kalvo-testsignal, 32-bit float). Prints the error of
# each level found (exact, before the 0.1 dB grid) as Markdown tables: the
# modes against the frequencies at 48 kHz, then the largest error of each
# mode, rate and rule over all frequencies.
# Usage: bench/calibration_table.sh [BUILD_DIR] [LEVEL]   (default build/test, -10; builds nothing)
set -euo pipefail
build=${1:-build/test}
level=${2:--10}
bin=$build/cli
for exe in kalvo-encode kalvo-decode kalvo-testsignal; do
  [ -x "$bin/$exe" ] || { echo "calibration_table: $bin/$exe missing; build $build first" >&2; exit 2; }
done
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kalvocal.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

freqs=(100 315 400 1000 3150 8000)
# The exact level of a calibration report (the mono line "mono: VARIANT, level X dB exactly").
exact() { sed -nE 's/^  mono: [^,]*, level (-?[0-9.]+) dB exactly.*/\1/p'; }

declare -A err
for mode in early later ii; do
  for rate in 44100 48000 96000; do
    for f in "${freqs[@]}"; do
      for rec in encoded flat; do
        for off in 0 -6; do
          tone=$tmp/tone.wav tape=$tmp/tape.wav
          peak=$(awk -v l="$level" -v o="$off" 'BEGIN { printf "%.2f", l + o }')
          "$bin/kalvo-testsignal" tone -f -o "$tone" -r "$rate" -c 1 -b 32f --freq "$f" \
            --level "$peak" -s 4 >/dev/null 2>&1
          if [ "$rec" = encoded ]; then
            "$bin/kalvo-encode" -q -f -m "$mode" -l "$level" -o "$tape" "$tone"
          else
            cp "$tone" "$tape"
          fi
          found=$("$bin/kalvo-decode" --calibrate -m "$mode" --tone-recorded "$rec" \
            --tone-level "$off" "$tape" | exact || true)
          if [ -z "$found" ]; then
            err[$mode,$rate,$f,$rec,$off]=none
          else
            err[$mode,$rate,$f,$rec,$off]=$(awk -v a="$found" -v l="$level" \
              'BEGIN { printf "%+.3f", a - l }')
          fi
        done
      done
    done
  done
done

echo "calibration_table: tapes made at $level dB; error of the level found, in dB (the report gives the exact level to 0.01 dB: 0.000 is under 0.005)"
echo
echo "At 48 kHz (encoded 0 dB / encoded -6 dB / flat 0 dB / flat -6 dB):"
echo
printf '| mode |'
for f in "${freqs[@]}"; do printf ' %s Hz |' "$f"; done
echo
printf '|---|'
for _ in "${freqs[@]}"; do printf -- '---|'; done
echo
for mode in early later ii; do
  printf '| %s |' "$mode"
  for f in "${freqs[@]}"; do
    printf ' %s / %s / %s / %s |' "${err[$mode,48000,$f,encoded,0]}" \
      "${err[$mode,48000,$f,encoded,-6]}" "${err[$mode,48000,$f,flat,0]}" \
      "${err[$mode,48000,$f,flat,-6]}"
  done
  echo
done
echo
echo "Largest error over the six frequencies and both offsets:"
echo
echo "| mode | rate | encoded | flat |"
echo "|---|---|---|---|"
for mode in early later ii; do
  for rate in 44100 48000 96000; do
    row="| $mode | $rate |"
    for rec in encoded flat; do
      worst=0
      for f in "${freqs[@]}"; do
        for off in 0 -6; do
          e=${err[$mode,$rate,$f,$rec,$off]}
          [ "$e" = none ] && { worst=none; break 2; }
          worst=$(awk -v a="$e" -v w="$worst" 'BEGIN { a = a < 0 ? -a : a; print (a > w ? a : w) }')
        done
      done
      row="$row $worst |"
    done
    echo "$row"
  done
done
