#!/usr/bin/env bash
# Screenshots of the "Gain History and Spectra" window for docs/: half a minute
# of the demo's programme material through the HighCom II encoder at -10 dB,
# decoded from the main window under a virtual X display.
#   tests/ui/pictures_shots.sh BUILD_DIR [DOCS_DIR]
set -euo pipefail
build=$1
docs=${2:-docs}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/cli/kalvo-testsignal" programme -f -r 44100 -b 24 -s 30 -o "$work/clean.wav" >/dev/null
"$build/cli/kalvo-encode" -q -f -m ii -l -10 -o "$work/tape.wav" "$work/clean.wav"
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" \
  "$build/tests/ui/kalvo_pictures_shots" "$docs" "$work/tape.wav"
