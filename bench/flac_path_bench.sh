#!/usr/bin/env bash
# Whole kalvo-decode runs of one minute of 24-bit 96 kHz stereo programme
# material in each pairing of WAV and FLAC, for one or more builds, the runs
# of every build and pairing interleaved so that the machine's load falls on
# all alike. Prints the median wall time of each, its CPU time (user +
# system) and its ratio to the same build's WAV -> WAV.
# Usage: bench/flac_path_bench.sh [ROUNDS] BUILD_DIR...
#   (e.g. 7 build/release ../before/build/release; builds nothing; needs sox
#   and GNU time, installed by scripts/setup.sh)
set -euo pipefail
rounds=7
if [[ ${1:-} =~ ^[0-9]+$ ]]; then rounds=$1; shift; fi
[ $# -gt 0 ] || set -- build/release
builds=("$@")
for b in "${builds[@]}"; do
  [ -x "$b/cli/kalvo-decode" ] || { echo "flac_path_bench: $b/cli/kalvo-decode missing" >&2; exit 2; }
done
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kalvoflac.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
"${builds[0]}/cli/kalvo-testsignal" programme -r 96000 -b 24 -s 60 -o "$tmp/in.wav" >/dev/null
sox "$tmp/in.wav" "$tmp/in.flac"
pairs=("wav wav" "flac flac" "wav flac" "flac wav")

echo "flac_path_bench: $(nproc) cores, load average $(cut -d" " -f1-3 /proc/loadavg), $rounds rounds"
for r in $(seq "$rounds"); do
  for b in "${builds[@]}"; do
    for p in "${pairs[@]}"; do
      read -r from to <<<"$p"
      out=$tmp/out.$to
      rm -f "$out"
      start=$(date +%s%N)
      /usr/bin/time -f '%U %S' -o "$tmp/cpu" "$b/cli/kalvo-decode" -m ii -l -6.5 "$tmp/in.$from" -o "$out" >/dev/null 2>&1
      end=$(date +%s%N)
      echo "$b $from $to $(( (end - start) / 1000000 )) $(awk '{ printf "%d", ($1 + $2) * 1000 }' "$tmp/cpu")" >>"$tmp/times"
    done
  done
done
echo
echo "| build | input -> output | median wall (ms) | median CPU (ms) | wall / WAV -> WAV |"
echo "|---|---|---|---|---|"
awk '
  { key = $1 " " $2 " -> " $3; wall[key] = wall[key] " " $4; cpu[key] = cpu[key] " " $5; order[key] = ++n }
  function median(list,   a, k, i, j, t) {
    k = split(list, a, " ")
    for (i = 2; i <= k; i++) for (j = i; j > 1 && a[j - 1] + 0 > a[j] + 0; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
    return k % 2 ? a[(k + 1) / 2] : (a[k / 2] + a[k / 2 + 1]) / 2
  }
  END {
    for (key in wall) { split(key, p, " "); m[key] = median(wall[key]); if (p[2] == "wav" && p[4] == "wav") base[p[1]] = m[key] }
    for (key in wall) { split(key, p, " "); printf "| %s | %s %s %s | %d | %d | %.2f |\n", p[1], p[2], p[3], p[4], m[key], median(cpu[key]), m[key] / base[p[1]] }
  }' "$tmp/times" | sort
