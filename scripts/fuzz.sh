#!/usr/bin/env bash
# Builds the libFuzzer targets with ASan and UBSan in build/fuzz, writes the
# seed corpus and fuzzes for about SECONDS seconds in all (default 60), shared
# equally among the targets. Fails on any crash, sanitizer report, leak or
# timeout; prints executions and findings per target.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
case "$seconds" in '' | *[!0-9]*) echo "usage: $0 [SECONDS]" >&2; exit 2 ;; esac
scripts/setup.sh

# KALVO_FUZZ_BUILD puts the build elsewhere (a developer's own folder).
build=${KALVO_FUZZ_BUILD:-build/fuzz}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++-14 -DKALVO_BUILD_FUZZ=ON \
  -DKALVO_BUILD_TESTS=OFF -DKALVO_BUILD_BENCH=OFF -DKALVO_BUILD_UI=OFF >/dev/null
targets=(wavrun container)
cmake --build "$build" -j "${KALVO_FUZZ_JOBS:-$(nproc)}" --target kalvo_fuzz_seeds \
  "${targets[@]/#/kalvo_fuzz_}"

# Fresh each time, so a run is bounded and repeatable from the seeds alone.
rm -rf "$build/corpus" "$build/queue" "$build/findings"
mkdir -p "$build/corpus" "$build/findings"
"$build/fuzz/kalvo_fuzz_seeds" "$build/corpus"

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
share=$((seconds / ${#targets[@]}))
[ "$share" -ge 1 ] || share=1
failed=0
for t in "${targets[@]}"; do
  log=$build/fuzz-$t.log
  mkdir -p "$build/queue/$t" "$build/findings/$t"
  status=0
  # New inputs go to queue/TARGET; the generated seeds stay as they are.
  "$build/fuzz/kalvo_fuzz_$t" -max_total_time="$share" -max_len=65536 -timeout=10 \
    -rss_limit_mb=2048 -dict=fuzz/wav.dict -print_final_stats=1 \
    -artifact_prefix="$build/findings/$t/" "$build/queue/$t" "$build/corpus" >"$log" 2>&1 ||
    status=$?
  echo "-- $t ($share s)"
  grep -E '^#[0-9]+[[:space:]]+(INITED|DONE)' "$log" || true
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$log" || true
  findings=$(find "$build/findings/$t" -type f | sort)
  if [ "$status" -ne 0 ] || [ -n "$findings" ]; then
    grep -E -A30 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error|deadly signal' \
      "$log" | head -80 >&2 || true
    echo "fuzz: $t FAILED (exit $status); findings:" >&2
    echo "${findings:-none saved}" >&2
    echo "fuzz: full log in $log; reproduce with $build/fuzz/kalvo_fuzz_$t FILE" >&2
    failed=1
  fi
done
[ "$failed" -eq 0 ] || exit 1
echo "fuzz: no findings in ${seconds} s (${#targets[@]} targets)"
