#!/usr/bin/env bash
# Concentration loading and the PSR analysis: 100,000 rows, 5 % missing values,
# the engine beside Python's csv module reading the same file.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQDP_TESTS=OFF >/dev/null
cmake --build build-bench --target psr_bench >/dev/null
FILE=${TMPDIR:-/tmp}/qdp_psr_bench_100k.csv
[ -f "$FILE" ] || /usr/bin/python3 bench/gen_concentration.py "$FILE" 100000 1 0.05
ls -l "$FILE" | awk '{printf "file: %.1f MB\n", $5/1e6}'
/usr/bin/time -f "qdp-engine process peak RSS %M KiB" build-bench/bin/psr_bench "$FILE" 20
/usr/bin/python3 bench/psr_csv_reference.py "$FILE" 10
