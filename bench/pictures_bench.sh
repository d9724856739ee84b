#!/usr/bin/env bash
# What the pictures cost: whole kalvo-decode runs of one encoded programme
# (HighCom II, 24-bit stereo) without pictures, with --plot (gain history,
# spectra and the PNG), and with the history and spectra alone is not a
# separate switch, so --plot is the whole cost. Runs interleaved; prints the
# median wall and CPU time of each and the ratio to the plain run.
# Usage: bench/pictures_bench.sh [ROUNDS] [BUILD_DIR] [RATE] [SECONDS]
#   (default 7 build/release 48000 60; builds nothing)
set -euo pipefail
rounds=${1:-7}
build=${2:-build/release}
rate=${3:-48000}
seconds=${4:-60}
bin=$build/cli
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kalvopictures.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
"$bin/kalvo-testsignal" programme -r "$rate" -b 24 -s "$seconds" -o "$tmp/plain.wav" >/dev/null
"$bin/kalvo-encode" -m ii -o "$tmp/in.wav" "$tmp/plain.wav" >/dev/null
echo "pictures_bench: $(nproc) cores, load average $(cut -d" " -f1-3 /proc/loadavg), $rounds rounds, ${seconds} s at $rate Hz"
for r in $(seq "$rounds"); do
  for kind in plain plot; do
    extra=()
    [ "$kind" = plot ] && extra=(--plot "$tmp/plots")
    rm -f "$tmp/out.wav"
    start=$(date +%s%N)
    /usr/bin/time -f '%U %S' -o "$tmp/cpu" "$bin/kalvo-decode" -m ii -l -6.5 "${extra[@]}" -o "$tmp/out.wav" "$tmp/in.wav" >/dev/null 2>&1
    end=$(date +%s%N)
    echo "$kind $(( (end - start) / 1000000 )) $(awk '{ printf "%d", ($1 + $2) * 1000 }' "$tmp/cpu")" >>"$tmp/times"
  done
done
echo
echo "| run | median wall (ms) | median CPU (ms) | wall / plain |"
echo "|---|---|---|---|"
awk '
  { wall[$1] = wall[$1] " " $2; cpu[$1] = cpu[$1] " " $3 }
  function median(list,   a, k, i, j, t) {
    k = split(list, a, " ")
    for (i = 2; i <= k; i++) for (j = i; j > 1 && a[j - 1] + 0 > a[j] + 0; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
    return k % 2 ? a[(k + 1) / 2] : (a[k / 2] + a[k / 2 + 1]) / 2
  }
  END {
    base = median(wall["plain"])
    for (k in wall) printf "| %s | %d | %d | %.2f |\n", k, median(wall[k]), median(cpu[k]), median(wall[k]) / base
  }' "$tmp/times" | sort
