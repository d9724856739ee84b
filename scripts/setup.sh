#!/usr/bin/env bash
# Installs the Debian 12 packages the project needs, only those that are missing.
# Idempotent and quiet when everything is already there.
set -euo pipefail
# Usage: scripts/setup.sh [run]
#   run: only what building and running the programs needs (scripts/run.sh);
#   without it, the test toolchain too (scripts/test.sh).

run_packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev
  libcli11-dev libasound2-dev
  libflac++-dev libflac-dev nlohmann-json3-dev libssl-dev
  libebur128-dev libfftw3-dev
)
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev clang-format
  xvfb xauth x11-utils libx11-dev
  time
  pulseaudio pulseaudio-utils libasound2-plugins sox sndfile-programs
  libsoxr-dev flac chromium
  help2man lintian desktop-file-utils appstream bash-completion dpkg-dev
  slurm-wlm munge parallel jq iproute2
)
packages=("${run_packages[@]}")
[ "${1:-}" = run ] || packages+=("${test_packages[@]}")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}" >&2
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq >/dev/null
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
