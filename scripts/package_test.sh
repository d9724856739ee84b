#!/usr/bin/env bash
# Builds the Debian package, unpacks it into a scratch root (the system is
# not touched) and checks the installed programs from there: --version, a
# decode of a test signal, a man page, the help page in its installed place,
# the desktop entry, metainfo and completion files, lintian, and the desktop
# program's start under Xvfb from its installed place with a file named on
# its command line.
# Usage: scripts/package_test.sh [BUILD_DIR]   (default build/package; a Release build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/package}
# A build folder that exists keeps its settings (scripts/test.sh packages its
# own release build rather than building the programs once more).
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKALVO_BUILD_TESTS=OFF \
    -DKALVO_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j "$(nproc)" >/dev/null
version=$(sed -n 's/^project(KalvoAudioDecoder VERSION \([0-9]*\.[0-9]*\.[0-9]*\).*/\1/p' CMakeLists.txt)
deb=$build/kalvo-audio-decoder_${version}_amd64.deb
rm -f "$deb"
(cd "$build" && cpack -G DEB >/dev/null)
[ -f "$deb" ] || { echo "package_test: $deb was not made" >&2; exit 1; }

root=$(mktemp -d "${TMPDIR:-/tmp}/kalvoroot.XXXXXX")
trap 'rm -rf "$root"' EXIT
dpkg -x "$deb" "$root"
bin=$root/usr/bin
fail() { echo "package_test: $*" >&2; exit 1; }

for p in kalvo-decode kalvo-encode kalvo-testsignal OstrelKalvoDecoder; do
  [ "$("$bin/$p" --version)" = "$p $version" ] || fail "$p --version: $("$bin/$p" --version)"
done

# A test signal encoded and decoded by the installed programs.
work=$root/work
mkdir "$work"
"$bin/kalvo-testsignal" programme -r 48000 -b 24 -s 5 -o "$work/clean.wav" >/dev/null
"$bin/kalvo-encode" -q -m ii -o "$work/enc.wav" "$work/clean.wav"
"$bin/kalvo-decode" -q -m ii -o "$work/dec.wav" "$work/enc.wav"
"$bin/kalvo-testsignal" compare "$work/clean.wav" "$work/dec.wav" | grep -q "dBFS" ||
  fail "the installed decode cannot be compared"

man -l "$root/usr/share/man/man1/kalvo-decode.1.gz" 2>/dev/null | grep -q "kalvo-decode - decode tapes" ||
  fail "man -l kalvo-decode.1.gz"
# Every page names the documents where the package puts them, and the other pages.
sh tests/packaging/man_pages_test.sh /usr/share/kalvo-audio-decoder/help/helpostrelkalvodecoder.htm \
  /usr/share/doc/kalvo-audio-decoder/README.md "$root"/usr/share/man/man1/*.1.gz ||
  fail "man pages"
# The programs name them where they are installed (here under the scratch root).
for f in usr/share/kalvo-audio-decoder/help/helpostrelkalvodecoder.htm usr/share/doc/kalvo-audio-decoder/README.md; do
  real=$(cd "$root" && pwd -P)/$f
  "$bin/kalvo-decode" --help | grep -qxF "  $real" || fail "kalvo-decode --help does not name $real"
done
for f in usr/share/kalvo-audio-decoder/help/helpostrelkalvodecoder.htm \
  usr/share/applications/org.ostrel.KalvoAudioDecoder.desktop \
  usr/share/icons/hicolor/scalable/apps/org.ostrel.KalvoAudioDecoder.svg \
  usr/share/metainfo/org.ostrel.KalvoAudioDecoder.metainfo.xml \
  usr/share/bash-completion/completions/kalvo-decode \
  usr/share/doc/kalvo-audio-decoder/copyright usr/share/doc/kalvo-audio-decoder/changelog.gz; do
  [ -s "$root/$f" ] || fail "$f is missing"
done
desktop-file-validate "$root/usr/share/applications/org.ostrel.KalvoAudioDecoder.desktop"
appstreamcli validate --no-net "$root/usr/share/metainfo/org.ostrel.KalvoAudioDecoder.metainfo.xml" >/dev/null ||
  fail "appstreamcli validate"
# Completion offers the modes after -m.
completions=$(bash -c "source /usr/share/bash-completion/bash_completion 2>/dev/null || true
  source '$root/usr/share/bash-completion/completions/kalvo-decode'
  COMP_WORDS=(kalvo-decode -m ''); COMP_CWORD=2; COMP_LINE='kalvo-decode -m '; COMP_POINT=\${#COMP_LINE}
  _kalvo_batch kalvo-decode '' -m; echo \"\${COMPREPLY[*]}\"")
[ "$completions" = "early later ii" ] || fail "completion after -m: '$completions'"
lint=$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v "running with root privileges" || true)
if echo "$lint" | grep -q "^E:"; then fail "lintian: $lint"; fi

# The desktop program from its installed place, a file on its command line:
# its window comes up and it stays running.
log=$root/desktop.log
# On the X server Xvfb makes, whatever platform the caller's tests chose.
env -u QT_QPA_PLATFORM xvfb-run -a "$bin/OstrelKalvoDecoder" "$work/enc.wav" >"$log" 2>&1 &
runner=$!
up=no
for _ in $(seq 150); do
  pid=$(pgrep -f "^$bin/OstrelKalvoDecoder" | head -1 || true)
  env_of() { [ -n "$pid" ] && tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | sed -n "s/^$1=//p" || true; }
  display=$(env_of DISPLAY)
  if [ -n "$display" ] &&
    DISPLAY=$display XAUTHORITY=$(env_of XAUTHORITY) xwininfo -root -tree 2>/dev/null | grep -q "Kalvo"; then
    up=yes
    break
  fi
  sleep 0.2
done
# The program alone: xvfb-run then stops its X server and ends.
pkill -f "^$bin/OstrelKalvoDecoder" || true
wait "$runner" 2>/dev/null || true
[ "$up" = yes ] || fail "the installed desktop program did not show its window: $(cat "$log")"
echo "package_test: $deb installs and runs (lintian: ${lint:-no tags})"
