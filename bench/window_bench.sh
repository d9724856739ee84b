#!/usr/bin/env bash
# Two figures of the desktop program, under a virtual X display (xvfb-run):
# 1. A run from the window against kalvo-decode on the same file: 60 s of
#    stereo 16-bit 44.1 kHz in HighCom II, best of several runs each. The
#    window's time is that of its Start click (event pump and meter repaints
#    per block included); kalvo-decode's is the whole process. Target: at most
#    1.25 x.
# 2. How long the program takes to end once its window is closed, as a window
#    manager's close button closes it (WM_DELETE_WINDOW). Target: at most
#    100 ms.
# Usage: bench/window_bench.sh [BUILD_DIR] [run|exit|all]
set -euo pipefail
build=${1:-build/release}
part=${2:-all}
runs=${KALVO_BENCH_RUNS:-5}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kalvowin.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

need() {
  for exe in "$@"; do
    [ -x "$exe" ] || { echo "window_bench: $exe missing; build $build first" >&2; exit 2; }
  done
}
best() { sort -n | head -n 1; }

run_part() {
  local decode=$build/cli/kalvo-decode testsignal=$build/cli/kalvo-testsignal
  local driver=$build/bench/kalvo-window-driver
  need "$decode" "$testsignal" "$driver"
  "$testsignal" programme -r 44100 -c 2 -b 16 -s 60 -o "$tmp/in.wav" >/dev/null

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
}

# Sends WM_DELETE_WINDOW to the top-level window of the given name.
closer_source='
#include <X11/Xlib.h>
#include <string.h>
static Window Find(Display* d, Window w, const char* name) {
    char* n = NULL;
    if (XFetchName(d, w, &n) && n) {
        int same = strcmp(n, name) == 0;
        XFree(n);
        if (same) return w;
    }
    Window root, parent, *kids = NULL, found = 0;
    unsigned count = 0;
    if (XQueryTree(d, w, &root, &parent, &kids, &count)) {
        for (unsigned i = 0; i < count && !found; ++i) found = Find(d, kids[i], name);
        if (kids) XFree(kids);
    }
    return found;
}
int main(int argc, char** argv) {
    Display* d = argc == 2 ? XOpenDisplay(NULL) : NULL;
    if (!d) return 2;
    Window w = Find(d, DefaultRootWindow(d), argv[1]);
    if (!w) return 1;
    XEvent e;
    memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &e);
    XCloseDisplay(d);
    return 0;
}'

exit_part() {
  local program=$build/OstrelKalvoDecoder
  need "$program"
  printf '%s\n' "$closer_source" | cc -x c -O2 -o "$tmp/close-window" - -lX11
  QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
    for ((i = 0; i < $0; i++)); do
      "$1" >/dev/null 2>&1 &
      pid=$!
      for _ in $(seq 1 300); do
        xwininfo -root -tree 2>/dev/null | grep -q "\"Kalvo Audio Decoder\"" && break
        sleep 0.05
      done
      sleep 1 # settled: nothing of the start-up is timed
      t0=$(date +%s%N)
      "$2/close-window" "Kalvo Audio Decoder" || { kill "$pid"; exit 1; }
      wait "$pid"
      t1=$(date +%s%N)
      awk -v ns=$((t1 - t0)) "BEGIN { printf \"%.1f\\n\", ns / 1e6 }"
    done' "$runs" "$program" "$tmp" | sort -n >"$tmp/exit_ms"
  awk 'NR == 1 { lo = $1 } { hi = $1 } END {
    printf "close to exit of OstrelKalvoDecoder: %.1f to %.1f ms over %d closes (target <= 100)\n", lo, hi, NR
  }' "$tmp/exit_ms"
}

case $part in
run) run_part ;;
exit) exit_part ;;
all) run_part && exit_part ;;
*) echo "usage: $0 [BUILD_DIR] [run|exit|all]" >&2; exit 2 ;;
esac
