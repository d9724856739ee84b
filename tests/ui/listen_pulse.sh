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
cleanup() {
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
pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disallow-exit \
  -F "$dir/server.pa" --log-target=stderr --log-level=error 2>"$dir/server.log" &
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

KALVO_TEST_SINK=$sink KALVO_TEST_SERVER_PID=$server "$program" "$@"
