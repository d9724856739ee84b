#!/usr/bin/env bash
# Starts the real desktop program under a virtual X display and waits for its
# main window to appear, then ends it. A display that another xvfb-run took at
# the same moment makes the try fail; then it tries again.
set -u
program=$1
# The real desktop platform, whatever the other tests run with.
export QT_QPA_PLATFORM=xcb
log=$(mktemp)
trap 'rm -f "$log"' EXIT
for attempt in 1 2 3; do
  if xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
    "$0" >"$1" 2>&1 &
    pid=$!
    found=0
    for _ in $(seq 1 600); do
      if xwininfo -root -tree 2>/dev/null | grep -q "\"Kalvo Audio Decoder\""; then
        found=1
        break
      fi
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    [ "$found" = 1 ]' "$program" "$log"; then
    echo "main window appeared"
    exit 0
  fi
  echo "attempt $attempt: no main window; the program said:"
  cat "$log"
done
exit 1
