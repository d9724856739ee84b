#!/usr/bin/env bash
# One real crossing of the 4 GiB boundary through kalvo-decode, outside the
# test command (the tests cross a lowered threshold instead). A 16-bit stereo
# 48 kHz input of 3 h 10 min (2.19 GB: a 10-minute tone from kalvo-testsignal,
# its samples repeated 19 times under one header) is decoded in mode ii to
# 32-bit float: 4.38 GB of samples. The output must be RF64: "RF64" with RIFF
# size 0xFFFFFFFF, ds64 holding the 64-bit RIFF size (the file's size - 8),
# data size and frame count, fact and data sizes 0xFFFFFFFF, the samples
# running from the data chunk to the end of the file; and sox must read its
# length. All files are deleted at the end, pass or fail.
#
# Disk: about 6.7 GB free in the working folder (input 2.19 GB, output
# 4.38 GB, the tone 0.12 GB). Time: a few minutes (the decode is timed).
# Usage: bench/rf64_crossing.sh [BUILD_DIR] (default build/release; builds
# nothing). KALVO_BENCH_DIR chooses the working folder (default TMPDIR or /tmp).
set -euo pipefail
build=${1:-build/release}
decode=$build/cli/kalvo-decode
testsignal=$build/cli/kalvo-testsignal
for exe in "$decode" "$testsignal"; do
  [ -x "$exe" ] || { echo "rf64_crossing: $exe missing; build $build first" >&2; exit 2; }
done
command -v sox >/dev/null || { echo "rf64_crossing: sox missing (scripts/setup.sh)" >&2; exit 2; }

work_root=${KALVO_BENCH_DIR:-${TMPDIR:-/tmp}}
need_kib=$((6700 * 1024))
free_kib=$(df -Pk "$work_root" | awk 'NR == 2 { print $4 }')
if [ "$free_kib" -lt "$need_kib" ]; then
  echo "rf64_crossing: $work_root has $((free_kib / 1024)) MiB free, needs about $((need_kib / 1024)) MiB" >&2
  exit 2
fi
tmp=$(mktemp -d "$work_root/kalvorf64.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

copies=19
rate=48000
tone_seconds=600
frame_in=4   # 16-bit stereo
frame_out=8  # float stereo
"$testsignal" tone -o "$tmp/tone.wav" -r $rate -c 2 -b 16 --freq 440 --level -12 \
  -s $tone_seconds >/dev/null
chunk=$((rate * tone_seconds * frame_in))
# The test signal is a plain 44-byte WAV: its samples start at byte 44.
[ "$(stat -c %s "$tmp/tone.wav")" -eq $((44 + chunk)) ] ||
  { echo "rf64_crossing: unexpected tone file layout" >&2; exit 1; }

# A 32-bit little-endian number as four bytes (octal escapes in a format).
le32() {
  # shellcheck disable=SC2059
  printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $(($1 & 255)) $((($1 >> 8) & 255)) \
    $((($1 >> 16) & 255)) $((($1 >> 24) & 255)))"
}
data_in=$((copies * chunk))
{
  printf 'RIFF'; le32 $((36 + data_in)); printf 'WAVE'
  head -c 36 "$tmp/tone.wav" | tail -c 24 # "fmt ", 16 and the format fields
  printf 'data'; le32 $data_in
  for ((i = 0; i < copies; i++)); do tail -c +45 "$tmp/tone.wav"; done
} >"$tmp/in.wav"
rm -f "$tmp/tone.wav"

t0=$(date +%s%N)
"$decode" -q -m ii -l -10 --sample-format f32 -o "$tmp/out.wav" "$tmp/in.wav"
t1=$(date +%s%N)
rm -f "$tmp/in.wav"

frames=$((data_in / frame_in))
data_out=$((frames * frame_out))
size=$(stat -c %s "$tmp/out.wav")
u32() { od -An -t u4 -j "$2" -N 4 "$1" | tr -d ' '; }
u64() { od -An -t u8 -j "$2" -N 8 "$1" | tr -d ' '; }
fail=0
check() { # what, got, want
  if [ "$2" = "$3" ]; then echo "  ok   $1: $2"; else echo "  FAIL $1: $2, want $3"; fail=1; fi
}
echo "rf64_crossing: $frames frames, $data_out data bytes (4 GiB = 4294967296), file $size bytes"
check "container" "$(head -c 4 "$tmp/out.wav")" RF64
check "RIFF size field" "$(u32 "$tmp/out.wav" 4)" 4294967295
check "first chunk" "$(head -c 16 "$tmp/out.wav" | tail -c 4)" ds64
check "ds64 RIFF size" "$(u64 "$tmp/out.wav" 20)" $((size - 8))
check "ds64 data size" "$(u64 "$tmp/out.wav" 28)" $data_out
check "ds64 frame count" "$(u64 "$tmp/out.wav" 36)" $frames
# RIFF (12), ds64 (36), an 18-byte fmt (26), fact (12): the data chunk's
# header at 86, its samples from 94 to the end of the file (the input has no
# chunk to keep behind them).
check "fact chunk" "$(head -c 78 "$tmp/out.wav" | tail -c 4)" fact
check "fact frame count" "$(u32 "$tmp/out.wav" 82)" 4294967295
check "data chunk" "$(head -c 90 "$tmp/out.wav" | tail -c 4)" data
check "data size field" "$(u32 "$tmp/out.wav" 90)" 4294967295
check "data to the end" "$((size - 94))" $data_out
check "sox's length" "$(sox --i -s "$tmp/out.wav" 2>&1)" $frames
awk -v ns=$((t1 - t0)) -v s=$((frames / rate)) \
  'BEGIN { printf "rf64_crossing: decode %.1f s wall for %d s of audio (%.0f x real time)\n", ns / 1e9, s, s / (ns / 1e9) }'
exit $fail
