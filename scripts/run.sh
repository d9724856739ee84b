#!/usr/bin/env bash
# Installs what is missing and builds the programs, then starts the desktop
# program where there is a display, or runs the demo (encode, decode, measure)
# where there is none.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh run
# Only the programs; the tests and benchmarks build in folders of their own.
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKALVO_BUILD_TESTS=OFF \
  -DKALVO_BUILD_BENCH=OFF >/dev/null
cmake --build build/release -j "$(nproc)" --target OstrelKalvoDecoder kalvo-decode kalvo-encode kalvo-testsignal

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec build/release/OstrelKalvoDecoder
fi

# The demo: half a minute of clean synthetic programme material (tones,
# chords, noise bursts, near-silence), made here rather than shipped, encoded
# as the compander would record it and decoded again; the decode is measured
# against the original. The three files stay in build/demo to listen to.
demo=build/demo
mkdir -p "$demo"
bin=build/release/cli
"$bin/kalvo-testsignal" programme -f -r 44100 -b 24 -s 30 -o "$demo/demo_clean.wav" >/dev/null
"$bin/kalvo-encode" -q -f -m later -l -10 -o "$demo/demo_encoded.wav" "$demo/demo_clean.wav"
"$bin/kalvo-decode" -q -f -m later -l -10 -o "$demo/demo_decoded.wav" "$demo/demo_encoded.wav"
echo "No display: encoded and decoded the demo recording in $(pwd)/$demo"
echo "  demo_clean.wav -> demo_encoded.wav -> demo_decoded.wav (\"HighCom (later version)\", -10 dB)"
echo "  decoded against clean: $("$bin/kalvo-testsignal" compare "$demo/demo_clean.wav" "$demo/demo_decoded.wav" | head -n 1)"
