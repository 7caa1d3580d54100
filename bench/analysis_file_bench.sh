#!/usr/bin/env bash
# Export and reload of large analysis files, side by side with openpyxl
# writing and reading the same "Profile" cells. Needs a build (build/).
set -euo pipefail
cd "$(dirname "$0")/.."
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
echo "step              time       peak RSS   above start"
build/bin/analysis_file_bench "$scratch"
/usr/bin/python3 bench/openpyxl_profile.py "$scratch" iaf
/usr/bin/python3 bench/openpyxl_profile.py "$scratch" maf
