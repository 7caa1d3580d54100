#!/usr/bin/env bash
# Workbook writing, side by side in one run: the engine's exports (every plot
# sheet of an 8 x 1,440 IAF and of a 20-experiment MAF, and the large
# "Profile" IAF and MAF of analysis_file_bench), then the same cells written
# by openpyxl and by libxlsxwriter (C). Each writer runs in a process of its
# own; every line gives seconds and the peak memory of the write above its
# start. Needs a build (build/) and tools/setup.sh's packages.
set -euo pipefail
cd "$(dirname "$0")/.."
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
gcc -O2 -o "$scratch/xlsxwriter_cells" bench/xlsxwriter_cells.c -lxlsxwriter

echo "== engine"
build/bin/plot_sheets_bench "$scratch" "${MAF_EXPERIMENTS:-20}"
build/bin/analysis_file_bench "$scratch" | grep -E "export|sizes"

for wb in plots-iaf plots-maf bench-iaf bench-maf; do
  echo "== $wb: $(/usr/bin/python3 bench/xlsx_reference.py cells "$scratch/$wb.xlsx"), $(du -h "$scratch/$wb.xlsx" | cut -f1) as written by the engine"
  /usr/bin/python3 bench/xlsx_reference.py openpyxl "$scratch/$wb.xlsx" "$scratch/ref.xlsx" "openpyxl-$wb"
  /usr/bin/python3 bench/xlsx_reference.py dump "$scratch/$wb.xlsx" "$scratch/cells.txt"
  "$scratch/xlsxwriter_cells" "$scratch/cells.txt" "$scratch/ref.xlsx" "libxlsxwriter-$wb"
done
