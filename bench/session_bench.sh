#!/usr/bin/env bash
# Whole front-end sessions (one experiment of 8 x 1,440 points, a meta
# analysis of 20 such experiments), request by request, beside numpy/scipy/
# openpyxl doing the same computations; rewrites the figures in
# bench/README.md. Builds the engine first unless QDP_ENGINE names one.
#
#   bash bench/session_bench.sh [session_bench.py options, e.g. --sessions 10]
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${QDP_ENGINE:-}" ]; then
  [ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build -j2 --target qdp-engine
  QDP_ENGINE=build/bin/qdp-engine
fi
/usr/bin/python3 bench/session_bench.py --engine "$QDP_ENGINE" --readme bench/README.md "$@"
