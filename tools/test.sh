#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite twice: once as built for
# use, once under AddressSanitizer and UndefinedBehaviorSanitizer; then runs
# every fuzz target briefly on its seed corpus (tools/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh

JOBS=$(nproc)

echo "== build and test (RelWithDebInfo)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$JOBS"
ctest --test-dir build --output-on-failure -j "$JOBS"

echo "== build and test (AddressSanitizer + UndefinedBehaviorSanitizer)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQDP_SANITIZE=ON -DQDP_BENCH=OFF >/dev/null
cmake --build build-asan -j "$JOBS"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$JOBS"

echo "== fuzz (libFuzzer under AddressSanitizer + UndefinedBehaviorSanitizer, a few seconds per target)"
bash tools/fuzz.sh --no-setup
