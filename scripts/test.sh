#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the release build,
# a build with AddressSanitizer and UndefinedBehaviorSanitizer, the fuzzers
# for a bounded time, and the formatting check.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

echo "== formatting"
git ls-files -z '*.cpp' '*.h' | xargs -0 -r clang-format --dry-run --Werror

# Build folders of its own, so that this and scripts/run.sh never rebuild
# each other's work.
echo "== release build and tests"
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Release -DKALVO_WERROR=ON >/dev/null
cmake --build build/test -j "$jobs"
ctest --test-dir build/test --output-on-failure --timeout 600 -j "$jobs"

# A one-node Slurm cluster and GNU parallel over a small collection; 77 means
# that, without root, the daemons could not start, which the script explains.
echo "== cluster scripts (Slurm job array, GNU parallel)"
cluster_status=0
scripts/cluster/test-cluster.sh build/test || cluster_status=$?
case $cluster_status in
  0) ;;
  77) echo "== cluster scripts: SKIPPED (see above)" ;;
  *) exit "$cluster_status" ;;
esac

echo "== sanitizer build and tests"
cmake -S . -B build/test-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKALVO_WERROR=ON \
  -DKALVO_SANITIZE=ON -DKALVO_BUILD_BENCH=OFF >/dev/null
cmake --build build/test-asan -j "$jobs"
ctest --test-dir build/test-asan --output-on-failure --timeout 600 -j "$jobs"

echo "== package: built, unpacked into a scratch root, checked from there"
scripts/package_test.sh build/test

if [ -f fuzz/CMakeLists.txt ]; then
  echo "== fuzzing"
  scripts/fuzz.sh "${KALVO_FUZZ_SECONDS:-60}"
fi
echo "== all tests passed"
