#!/bin/bash
# Regenerates the schemas and the protocol reference into a scratch folder
# and compares them with the committed docs/ and the Python package's copy.
#   up_to_date.sh QDP_SCHEMA SOURCE_DIR
set -euo pipefail
gen=$1
src=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/qdp-schema-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

"$gen" "$src/docs" "$scratch"
if ! diff -ru "$src/docs/schema" "$scratch/schema" >"$scratch/diff" ||
   ! diff -ru "$src/python/qdp_client/schema" "$scratch/schema" >>"$scratch/diff" ||
   ! diff -u "$src/docs/protocol.md" "$scratch/protocol.md" >>"$scratch/diff"; then
  head -n 80 "$scratch/diff"
  echo "FAILED: docs/schema, python/qdp_client/schema or docs/protocol.md differ from what the declarations give;" \
       "run tools/gen_schema.sh and commit the result"
  exit 1
fi
echo "docs/schema, python/qdp_client/schema and docs/protocol.md are up to date"
