#!/usr/bin/env bash
# Starts the real desktop program under a virtual X display and waits for its
# main window to appear, then ends it.
set -u
program=$1
exec xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
  "$0" >/dev/null 2>&1 &
  pid=$!
  found=0
  for _ in $(seq 1 300); do
    if xwininfo -root -tree 2>/dev/null | grep -q "\"Kalvo Audio Decoder\""; then
      found=1
      break
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  if [ "$found" = 1 ]; then echo "main window appeared"; else echo "no main window"; exit 1; fi
' "$program"
