#!/usr/bin/env bash
# JSON codec: the engine against orjson on the same profile document
# (8 channels x 100,000 lifetimes), each direction in its own process.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQDP_TESTS=OFF >/dev/null
cmake --build build-bench --target json_codec_bench >/dev/null
BIN=build-bench/bin/json_codec_bench
OUT=$(mktemp -d)
PY=${PYTHON:-python3}
for digits in 4 0; do
  DOC=$OUT/profile_$digits.json
  $BIN gen "$DOC" "$digits" >/dev/null
  if [ "$digits" = 4 ]; then echo "== lifetimes with 4 decimals (as exported by the instrument)"; else echo "== lifetimes at full double precision"; fi
  for mode in encode decode; do
    $BIN $mode "$DOC" 10
    if $PY -c "import orjson" 2>/dev/null; then $PY bench/json_orjson.py $mode "$DOC" 10; else echo "orjson not available for $PY"; fi
  done
done
rm -rf "$OUT"
