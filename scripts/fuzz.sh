#!/usr/bin/env bash
# Builds the libFuzzer target with ASan and UBSan in build/fuzz, writes the
# seed corpus and fuzzes for about SECONDS seconds (default 60). Fails on any
# crash, sanitizer report, leak or timeout; prints executions and findings.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
case "$seconds" in '' | *[!0-9]*) echo "usage: $0 [SECONDS]" >&2; exit 2 ;; esac
scripts/setup.sh

build=build/fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++-14 -DKALVO_BUILD_FUZZ=ON \
  -DKALVO_BUILD_TESTS=OFF -DKALVO_BUILD_BENCH=OFF -DKALVO_BUILD_UI=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target kalvo_fuzz_wavrun kalvo_fuzz_seeds

# Fresh each time, so a run is bounded and repeatable from the seeds alone.
rm -rf "$build/corpus" "$build/queue" "$build/findings"
mkdir -p "$build/corpus" "$build/queue" "$build/findings"
"$build/fuzz/kalvo_fuzz_seeds" "$build/corpus"

log=$build/fuzz.log
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
status=0
# New inputs go to queue/; the generated seeds stay as they are.
"$build/fuzz/kalvo_fuzz_wavrun" -max_total_time="$seconds" -max_len=65536 -timeout=10 \
  -rss_limit_mb=2048 -dict=fuzz/wav.dict -print_final_stats=1 \
  -artifact_prefix="$build/findings/" "$build/queue" "$build/corpus" >"$log" 2>&1 || status=$?

grep -E '^#[0-9]+[[:space:]]+(INITED|DONE)' "$log" || true
grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$log" || true
findings=$(find "$build/findings" -type f | sort)
if [ "$status" -ne 0 ] || [ -n "$findings" ]; then
  grep -E -A30 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error|deadly signal' \
    "$log" | head -80 >&2 || true
  echo "fuzz: FAILED (exit $status); findings:" >&2
  echo "${findings:-none saved}" >&2
  echo "fuzz: full log in $log; reproduce with $build/fuzz/kalvo_fuzz_wavrun FILE" >&2
  exit 1
fi
echo "fuzz: no findings in ${seconds} s"
