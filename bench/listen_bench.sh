#!/usr/bin/env bash
# Figures of listening (the playback run feeding the sound device):
# 1. The window thread's work per second of sound, without waiting for a
#    device (kalvo_listen_bench, Google Benchmark): x_realtime is seconds of
#    sound per second of CPU.
# 2. 20 s of 96 kHz 24-bit stereo in HighCom II played in real time through
#    ALSA's default device into a headless PulseAudio server of its own
#    (tests/ui/listen_pulse.sh): the share of one core the program takes, its
#    window thread alone, and the server's for converting to its sink.
# 3. 44.1 kHz 16-bit stereo in HighCom II with 30 changes (A/B and level
#    steps, alternately) while it plays: the latency from a change to the
#    sound, as the device reports it and as recorded at the sink's monitor.
#    Target: at most 200 ms.
# Usage: bench/listen_bench.sh [BUILD_DIR]   (a build with the benchmarks)
set -euo pipefail
build=${1:-build/release}
root=$(cd "$(dirname "$0")/.." && pwd)
bench=$build/bench/kalvo_listen_bench
realtime=$build/bench/kalvo-listen-realtime
for exe in "$bench" "$realtime"; do
  [ -x "$exe" ] || { echo "listen_bench: $exe missing; build $build with the benchmarks" >&2; exit 2; }
done
export QT_QPA_PLATFORM=offscreen

echo "== the playback path's work on the window thread, no device"
"$bench" --benchmark_min_time=2
echo
echo "== 20 s of 96 kHz 24-bit stereo, HighCom II, in real time"
"$root/tests/ui/listen_pulse.sh" "$realtime" --rate 96000 --bits 24 --mode 2 --seconds 20 --changes 0
echo
echo "== latency: 30 changes while 44.1 kHz 16-bit stereo plays, HighCom II"
"$root/tests/ui/listen_pulse.sh" "$realtime" --rate 44100 --bits 16 --mode 2 --seconds 34 \
  --changes 30 --record
