#!/usr/bin/env bash
# Runs the listening test through a headless sound server of its own, the way
# most Linux desktops route sound: PulseAudio with a null sink, reached through
# ALSA's default device by an asoundrc of the test's own; the test records the
# sink's monitor. No sound card is needed, and nothing of the user's own sound
# setup is used or touched: own home, runtime folder, socket and asoundrc.
#   listen_pulse.sh TEST_PROGRAM [ARGS...]
set -u
program=$1
shift

plugin=$(ls /usr/lib/*/alsa-lib/libasound_module_pcm_pulse.so 2>/dev/null | head -n 1)
for tool in pulseaudio pactl parec; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is missing (scripts/setup.sh installs pulseaudio and pulseaudio-utils)"
    exit 77
  fi
done
if [ -z "$plugin" ]; then
  echo "SKIP: ALSA's PulseAudio plugin is missing (scripts/setup.sh installs libasound2-plugins)"
  exit 77
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/kalvo-listen.XXXXXX")
server=""
pacer=""
cleanup() {
  if [ -n "$pacer" ]; then
    kill "$pacer" 2>/dev/null
    wait "$pacer" 2>/dev/null
  fi
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

mkdir -p "$dir/home/.config" "$dir/run" "$dir/state"
chmod 700 "$dir/run"
export HOME="$dir/home"
export XDG_CONFIG_HOME="$dir/home/.config"
export XDG_RUNTIME_DIR="$dir/run"
export PULSE_RUNTIME_PATH="$dir/run"
export PULSE_STATE_PATH="$dir/state"
export PULSE_COOKIE="$dir/cookie"
export PULSE_SERVER="unix:$dir/run/native"
# No desktop session: no X11 or D-Bus lookups by the server or its clients.
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS PULSE_SINK PULSE_SOURCE ALSA_CONFIG_PATH

sink=kalvo_listen
cat >"$dir/server.pa" <<EOF
load-module module-null-sink sink_name=$sink format=s16le rate=44100 channels=2
load-module module-native-protocol-unix auth-anonymous=1 socket=$dir/run/native
set-default-sink $sink
EOF
cat >"$HOME/.asoundrc" <<'EOF'
pcm.!default { type pulse }
ctl.!default { type pulse }
EOF

# As root the server warns that it is meant for a user; it runs all the same.
# Its CPU limiter aborts it when a loaded machine (a sanitizer build beside
# it, resampling) slows it down; a test's own server needs no such guard.
# Its memfd blocks to a recording client have made it abort on an assertion
# (memblock_replace_import, after "non-registered memfd ID"): plain shared
# memory is enough here.
pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disallow-exit --no-cpu-limit \
  --enable-memfd=no \
  -F "$dir/server.pa" --log-target=stderr --log-level=${KALVO_PULSE_LOG_LEVEL:-error} 2>"${KALVO_PULSE_LOG:-$dir/server.log}" &
server=$!
ready=0
for _ in $(seq 1 100); do
  if pactl info >/dev/null 2>&1; then
    ready=1
    break
  fi
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
if [ "$ready" != 1 ]; then
  echo "the sound server did not start; it said:"
  cat "$dir/server.log"
  exit 1
fi

# A null sink renders in steps of up to two seconds while nothing asks it for
# less: a player's first tenth of a second is swallowed at once and its stream
# then stalls (sox's as well). A recorder of its own on the sink's monitor
# makes it render in small steps, as a sound card plays; once the recorder
# gets its first samples, the sink keeps time.
parec -d "$sink.monitor" --raw --format=s16le --channels=2 --rate=44100 --latency-msec=10 \
  >"$dir/pace.raw" 2>/dev/null &
pacer=$!
for _ in $(seq 1 100); do
  [ -s "$dir/pace.raw" ] && break
  sleep 0.05
done
if [ ! -s "$dir/pace.raw" ]; then
  echo "the sound server's null sink does not run"
  exit 1
fi

status=0
KALVO_TEST_SINK=$sink KALVO_TEST_SERVER_PID=$server "$program" "$@" || status=$?
# A failure may be the server's own (it has aborted under load once): say why.
if [ "$status" -ne 0 ] && [ -s "$dir/server.log" ]; then
  echo "== the sound server's log"
  cat "$dir/server.log"
fi
exit "$status"
