#!/usr/bin/env bash
# Regenerates docs/schema/ and the generated tables of docs/protocol.md from
# the engine's field declarations (the text around the tables is kept), and
# the copy of the schemas that the Python package ships (python/qdp_client/schema).
#   tools/gen_schema.sh [BUILD_DIR]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target qdp-schema
"$build/bin/qdp-schema" docs
rm -rf python/qdp_client/schema
cp -r docs/schema python/qdp_client/schema
echo "wrote docs/schema, python/qdp_client/schema and docs/protocol.md"
