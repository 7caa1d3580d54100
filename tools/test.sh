#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite twice: once as built for
# use, once under AddressSanitizer and UndefinedBehaviorSanitizer; builds the
# installed programs as a packager does (Release, g++); then runs every fuzz
# target briefly on its seed corpus (tools/fuzz.sh). Warnings are errors in
# every build here.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh

JOBS=$(nproc)

echo "== build and test (RelWithDebInfo)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQDP_WERROR=ON >/dev/null
cmake --build build -j "$JOBS"
ctest --test-dir build --output-on-failure -j "$JOBS"

# g++ warns at -O3 where it does not at -O2; only the programs that are
# installed, to keep the time down.
echo "== build the installed programs (Release, g++)"
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++ -DQDP_WERROR=ON \
  -DQDP_TESTS=OFF -DQDP_BENCH=OFF >/dev/null
cmake --build build-release -j "$JOBS" --target qdp-engine qdp-diagnose qdp-schema

echo "== build and test (AddressSanitizer + UndefinedBehaviorSanitizer)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQDP_SANITIZE=ON -DQDP_BENCH=OFF -DQDP_WERROR=ON >/dev/null
cmake --build build-asan -j "$JOBS"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$JOBS"

echo "== fuzz (libFuzzer under AddressSanitizer + UndefinedBehaviorSanitizer, a few seconds per target)"
bash tools/fuzz.sh --no-setup
