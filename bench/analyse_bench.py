#!/usr/bin/python3
"""qdp-analyse on a batch: 20 experiments of 8 x 1,440 points, each alone,
then all together.

    /usr/bin/python3 bench/analyse_bench.py [--experiments 20] [--minutes 1440] [--readme bench/README.md]

In a scratch folder it writes 20 lifetime exports (bench/gen_lifetime_export.py,
1,440 to 1,383 minutes, other seeds), one concentration file
(bench/gen_concentration.py: a collection every 5 minutes, 2 % missing) and
one experiment description per export (the protocol of the export, KCN at
the end of its oligomycin period, 5-point smoothing on the OCR plots, three
time windows on the OCR average, channel 8 left out of the second one).
Then it times, with the wall clock:

- each experiment alone with one process (--jobs 1: what each process of a
  batch does), and alone with the default (drawing in one process per core);
- the batch (--batch, --jobs = the number of cores), and the same batch
  without pictures (--no-pictures).

Where the time goes comes from the result.json each run writes: engine
requests, saving the analysis files, qdp-diagnose, pictures, report page;
the rest of a run is starting Python and its imports (matplotlib) and
reading the description. The load average of the machine is printed before
and after, since other work on it slows every figure. With --readme the
figures replace those between the markers of that file.
"""
import argparse
import json
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
from plot_bench import durations  # noqa: E402

COMMAND = [sys.executable, os.path.join(ROOT, "tools", "qdp-analyse")]
CPU = []  # CPU seconds of each timed run, in order
PHASES = ["engine", "save", "diagnostics", "pictures", "report"]
BEGIN = "<!-- analyse-bench figures: begin (rewritten by bench/analyse_bench.py) -->"
END = "<!-- analyse-bench figures: end -->"

DESCRIPTION = '''\
title = "Synthetic experiment {n}"
[recordings]
lifetime = "{lifetime}"
concentration = "conc.csv"
[protocol]
baseline = {{ name = "3 mM glucose", label = "G3", duration = {b} }}
tests = [{{ name = "20 mM glucose", label = "G20", duration = {t1} }}, {{ name = "Oligomycin", label = "Oligo", duration = {t2} }}]
final = {{ name = "KCN", duration = {final} }}
steady_state_basis_index = 1
o2_inflow = 21
[groups]
no_tissue = [1, 5]
replicates = [{{ name = "Donor A", channels = [2, 3, 4] }}, {{ name = "Donor B", channels = [6, 7, 8] }}]
[channels]
flow = 30
tissue = "100_islets"
amount = [1, 200, 200, 200, 1, 200, 200, 200]
[lifetime]
kcn = {kcn}
[concentration]
times = "recording"
steady_state_windows = {{ label = "Baseline", start = {ss_start}, end = {ss_end} }}
missing_data_handling_method = "interpolate_using_slope"
[plots.ocr]
smoothing_amount = 5
[plots.ocr_ave]
smoothing_amount = 5
windows = [{{ label = "Low glucose", start = -20, end = -1 }}, {{ label = "High glucose", start = {w1s}, end = {w1e} }}, {{ label = "Oligomycin", start = {w2s}, end = {w2e} }}]
[plots.ocr_ave_2]
smoothing_amount = 5
leave_out = [8]
[plots.ocr_fc_ave]
smoothing_amount = 5
'''


def generate(work, experiments, minutes):
    py = sys.executable
    subprocess.run([py, os.path.join(HERE, "gen_concentration.py"), os.path.join(work, "conc.csv"),
                    str(minutes // 5 + 1), "5", "0.02"], check=True)
    paths = []
    for e in range(experiments):
        length = minutes - 3 * e
        life = "life_%02d.csv" % e
        subprocess.run([py, os.path.join(HERE, "gen_lifetime_export.py"), "--minutes", str(length),
                        "--seed", str(2026 + e), "--out", os.path.join(work, life)], check=True)
        b, t1, t2, final = durations(length)
        ss_end = (b // 5) * 5
        path = os.path.join(work, "exp_%02d.toml" % e)
        with open(path, "w", encoding="utf-8") as f:
            f.write(DESCRIPTION.format(n=e + 1, lifetime=life, b=b, t1=t1, t2=t2, final=final, kcn=b + t1 + t2,
                                       ss_start=max(ss_end - 25, 0), ss_end=ss_end, w1s=t1 - 20, w1e=t1 - 1,
                                       w2s=t1 + t2 - 15, w2e=t1 + t2 - 1))
        paths.append(path)
    return paths


def _cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def timed(args):
    """Wall-clock seconds of a run, and the CPU seconds of it and everything
    it started (waited-for processes count to their parent)."""
    started, cpu = time.monotonic(), _cpu()
    result = subprocess.run(COMMAND + args, capture_output=True, text=True)
    seconds = time.monotonic() - started
    CPU.append(_cpu() - cpu)
    if result.returncode != 0:
        raise SystemExit("qdp-analyse %s failed (%d):\n%s%s" % (" ".join(args), result.returncode, result.stdout,
                                                              result.stderr))
    return seconds


def phases(folders):
    """Seconds per phase summed over the runs of these folders, and the
    seconds the runs reported in all."""
    total = dict.fromkeys(PHASES, 0.0)
    seconds = 0.0
    for folder in folders:
        with open(os.path.join(folder, "result.json"), encoding="utf-8") as f:
            result = json.load(f)
        for k in PHASES:
            total[k] += result["timings"].get(k, 0.0)
        seconds += result["seconds"]
    return total, seconds


def load():
    return "%.2f, %.2f, %.2f" % os.getloadavg()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--experiments", type=int, default=20)
    ap.add_argument("--minutes", type=int, default=1440)
    ap.add_argument("--engine", default=os.environ.get("QDP_ENGINE") or os.path.join(ROOT, "build", "bin", "qdp-engine"))
    ap.add_argument("--readme", help="rewrite the figures between the markers of this file")
    args = ap.parse_args()
    cores = os.cpu_count() or 1
    engine = ["--engine", args.engine]
    work = tempfile.mkdtemp(prefix="qdp-analyse-bench-")
    try:
        paths = generate(work, args.experiments, args.minutes)
        load_before = load()
        out = os.path.join(work, "out")
        single1, single, cpu1, cpu = [], [], [], []
        for path in paths:
            name = os.path.splitext(os.path.basename(path))[0]
            single1.append(timed([path, "--out", os.path.join(out, "one-job", name), "--jobs", "1"] + engine))
            cpu1.append(CPU[-1])
            single.append(timed([path, "--out", os.path.join(out, "default", name)] + engine))
            cpu.append(CPU[-1])
            print("%s: %.2f s with one process, %.2f s with the default" % (name, single1[-1], single[-1]), flush=True)
        batch = timed(["--batch", work, "--out", os.path.join(out, "batch"), "--jobs", str(cores)] + engine)
        batch_cpu = CPU[-1]
        print("batch: %.2f s" % batch, flush=True)
        png = timed(["--batch", work, "--out", os.path.join(out, "png"), "--jobs", str(cores), "--formats", "png"]
                    + engine)
        png_cpu = CPU[-1]
        print("batch, PNG only: %.2f s" % png, flush=True)
        bare = timed(["--batch", work, "--out", os.path.join(out, "bare"), "--jobs", str(cores), "--no-pictures"]
                     + engine)
        bare_cpu = CPU[-1]
        print("batch without pictures: %.2f s" % bare, flush=True)
        load_after = load()
        names = [os.path.splitext(os.path.basename(p))[0] for p in paths]
        per_phase, reported = phases([os.path.join(out, "batch", n) for n in names])
        one_phase, one_reported = phases([os.path.join(out, "one-job", n) for n in names])
        with open(os.path.join(out, "batch", names[0], "result.json"), encoding="utf-8") as f:
            plots = json.load(f)["plots"]
        n = len(paths)
        bound = sum(single1) / cores
        lines = [
            BEGIN,
            "",
            "Measured on %s; %d cores (shared with other work: load average %s before, %s after); "
            "%d experiments of 8 x %d to %d points, %d plots each." % (
                time.strftime("%Y-%m-%d"), cores, load_before, load_after, n, args.minutes,
                args.minutes - 3 * (n - 1), plots),
            "",
            "| run | wall clock | CPU time |",
            "|---|---|---|",
            "| each alone, one process (`--jobs 1`): sum of %d runs | %.1f s (%.2f s each on average) | %.1f s |" % (
                n, sum(single1), sum(single1) / n, sum(cpu1)),
            "| each alone, default (drawing on %d cores): sum of %d runs | %.1f s (%.2f s each) | %.1f s |" % (
                cores, n, sum(single), sum(single) / n, sum(cpu)),
            "| sum of the one-process runs / %d cores | %.1f s | |" % (cores, bound),
            "| `--batch --jobs %d` | **%.1f s** (%s the bound by %.1f s) | %.1f s |" % (
                cores, batch, "under" if batch < bound else "over", abs(bound - batch), batch_cpu),
            "| `--batch --jobs %d --formats png` | %.1f s | %.1f s |" % (cores, png, png_cpu),
            "| `--batch --jobs %d --no-pictures` | %.1f s | %.1f s |" % (cores, bare, bare_cpu),
            "",
            "Where the time of the batch goes, summed over its %d experiments (each run's own "
            "clock, %.1f s in all; runs overlap, %d at a time):" % (n, reported, cores),
            "",
            "| phase | seconds | share |",
            "|---|---|---|",
        ]
        labels = {"engine": "engine requests (load, analyses, %d plots)" % plots, "save": "saving the IAF (xlsx, json)",
                  "diagnostics": "qdp-diagnose (recordings and IAF, text and JSON)",
                  "pictures": "pictures (matplotlib, PNG + SVG of plots, tables, bars)", "report": "report page and summary"}
        for k in PHASES:
            lines.append("| %s | %.1f | %.0f %% |" % (labels[k], per_phase[k], 100 * per_phase[k] / reported))
        rest = reported - sum(per_phase.values())
        lines.append("| rest of a run (reading the description, starting the engine) | %.1f | %.0f %% |" % (
            rest, 100 * rest / reported))
        lines += ["", "Each run alone with one process spends %.2f s of its %.2f s in pictures; Python's start "
                  "and imports (matplotlib) come on top of its own clock: %.2f s per run between the wall clock "
                  "and what the run measured." % (one_phase["pictures"] / n, one_reported / n,
                                                  (sum(single1) - one_reported) / n), "", END]
        text = "\n".join(lines)
        print(text)
        if args.readme:
            with open(args.readme, encoding="utf-8") as f:
                readme = f.read()
            if BEGIN not in readme or END not in readme:
                raise SystemExit("%s has no figures markers" % args.readme)
            readme = readme[:readme.index(BEGIN)] + text + readme[readme.index(END) + len(END):]
            with open(args.readme, "w", encoding="utf-8") as f:
                f.write(readme)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
