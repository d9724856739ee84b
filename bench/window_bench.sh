#!/usr/bin/env bash
# A run from the window against kalvo-decode on the same file, from one run:
# 60 s of stereo 16-bit 44.1 kHz in HighCom II, best of several runs each.
# The window's time is that of its Start click (event pump and meter repaints
# per block included); kalvo-decode's is the whole process. Target: at most
# 1.25 x. Needs xvfb-run. Usage: bench/window_bench.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build/release}
decode=$build/cli/kalvo-decode
makewav=$build/bench/kalvo-makewav
driver=$build/bench/kalvo-window-driver
for exe in "$decode" "$makewav" "$driver"; do
  [ -x "$exe" ] || { echo "window_bench: $exe missing; build $build first" >&2; exit 2; }
done
runs=${KALVO_BENCH_RUNS:-5}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kalvowin.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

"$makewav" "$tmp/in.wav" 60 >/dev/null

best() { sort -n | head -n 1; }

# Both write a new file each run; removing the old one is not timed.
for ((i = 0; i < runs; i++)); do
  rm -f "$tmp/cli.wav"
  t0=$(date +%s%N)
  "$decode" -q -j 1 -m ii -l -10 -o "$tmp/cli.wav" "$tmp/in.wav"
  t1=$(date +%s%N)
  awk -v ns=$((t1 - t0)) 'BEGIN { printf "%.1f\n", ns / 1e6 }'
done | best >"$tmp/cli_ms"

# One display for all window runs, so its start-up is not timed.
xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
  for ((i = 0; i < $0; i++)); do
    rm -f "$2/win.wav"
    "$1" run "$2/in.wav" "$2/win.wav" 2 -100 2>/dev/null
  done' "$runs" "$driver" "$tmp" | best >"$tmp/win_ms"

cmp -s "$tmp/cli.wav" "$tmp/win.wav" || { echo "window_bench: outputs differ" >&2; exit 1; }
cli=$(cat "$tmp/cli_ms")
win=$(cat "$tmp/win_ms")
awk -v c="$cli" -v w="$win" 'BEGIN {
  printf "kalvo-decode, 60 s stereo mode 2: %8.1f ms (best of runs)\n", c
  printf "window run,   60 s stereo mode 2: %8.1f ms (best of runs)\n", w
  printf "window / kalvo-decode:            %8.2f (target <= 1.25)\n", w / c
}'
