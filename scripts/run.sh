#!/usr/bin/env bash
# Installs what is missing and builds, then starts the desktop program where
# there is a display, or decodes the demo recording with kalvo-decode where
# there is none.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
# Only the programs (and the demo maker); the tests build in folders of their own.
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKALVO_BUILD_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)" --target OstrelKalvoDecoder kalvo-decode kalvo-testsignal

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec build/release/OstrelKalvoDecoder
fi

# The demo recording: half a minute of synthetic programme material (tones,
# chords, noise bursts, near-silence), made here rather than shipped.
mkdir -p build/demo
[ -f build/demo/demo.wav ] ||
  build/release/cli/kalvo-testsignal programme -r 44100 -b 16 -s 30 -o build/demo/demo.wav
build/release/cli/kalvo-decode -f -o build/demo/demo_dec.wav build/demo/demo.wav
echo "No display: decoded the demo recording build/demo/demo.wav into $(pwd)/build/demo/demo_dec.wav"
