#!/usr/bin/env bash
# Sets up, builds the engine and replays the demo session on the bundled
# sample data, printing every request and reply; then draws the pictures of
# every plot of the session and writes the reports of the demo experiment and
# of its meta analysis into build/demo-out; then the diagnostics report of the
# sample data and of the analysis files the session saved; last, qdp-analyse
# does the whole road again from the sample descriptions (examples/*.toml):
# day 1 on its own, and the meta analysis of the three days.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target qdp-engine qdp-diagnose -j "$(nproc)"
/usr/bin/python3 tools/replay.py examples/demo_session.txt --engine build/bin/qdp-engine

OUT=build/demo-out
rm -rf "$OUT"
echo
echo "== pictures of every plot of the session"
/usr/bin/python3 tools/preview.py --session examples/demo_session.txt --engine build/bin/qdp-engine \
  --out "$OUT/previews" --files "$OUT/files"
echo
echo "== reports of the saved analysis files"
/usr/bin/python3 tools/report.py "$OUT/files/demo.xlsx" --out "$OUT/report" --engine build/bin/qdp-engine
/usr/bin/python3 tools/report.py "$OUT/files/demo-meta.xlsx" --out "$OUT/meta-report" --engine build/bin/qdp-engine
echo
echo "== diagnostics of the sample data and of the analysis files the session saved"
build/bin/qdp-diagnose examples/lifetime_export_sample.csv examples/lifetime_export_sample_2.csv \
  examples/lifetime_export_sample_3.csv examples/concentration_sample.csv \
  "$OUT/files/demo.xlsx" "$OUT/files/demo-2.xlsx" "$OUT/files/demo-3.xlsx" "$OUT/files/demo-meta.xlsx"
echo
echo "== qdp-analyse: the whole road from the sample recordings, one command each"
tools/qdp-analyse examples/experiment.toml --out "$OUT/analyse/experiment" --engine build/bin/qdp-engine
echo
tools/qdp-analyse --meta examples/meta.toml --out "$OUT/analyse/meta" --engine build/bin/qdp-engine
echo
echo "pictures:              $PWD/$OUT/previews"
echo "analysis files:        $PWD/$OUT/files (demo.xlsx is the experiment, demo-meta.xlsx the meta analysis)"
echo "experiment report:     $PWD/$OUT/report/index.html"
echo "meta analysis report:  $PWD/$OUT/meta-report/index.html"
echo "qdp-analyse, day 1:    $PWD/$OUT/analyse/experiment (report/index.html, summary.txt, experiment.xlsx)"
echo "qdp-analyse, meta:     $PWD/$OUT/analyse/meta (report/index.html, summary.txt, meta.xlsx; each day in experiments/)"
