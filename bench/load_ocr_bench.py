#!/usr/bin/env python3
"""Lifetime loading and OCR analysis, side by side with reference readers.

Makes (once) a synthetic instrument export of 100,000 data rows of 61 fields,
then measures in one run:

  - the engine's load (ReadLifetimeCSV) as a whole process and in process;
  - `wc -l` on the same file: the cost of just reading it;
  - Python's csv module extracting the same eight lifetime columns as floats,
    the loop a scripting user would write;
  - the OCR analysis per data point (eight channels x rows);
  - peak memory (maximum resident set): the bench driver loading and
    analysing, a real engine session (load lifetime + compute OCR analysis,
    reply included), and the Python reader, against the size of the eight
    lists of doubles.

    python3 bench/load_ocr_bench.py [--build build] [--rows 100000] [--runs 11]
"""
import argparse
import csv
import json
import os
import re
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def python_reader(path):
    """Eight lifetime columns as float lists, the way a script would do it."""
    channels = [[] for _ in range(8)]
    with open(path, newline="") as f:
        rows = csv.reader(f)
        for row in rows:
            if len(row) >= 2 and row[1] == "Index":
                break
        for row in rows:
            if len(row) < 61:
                break
            for k in range(8):
                channels[k].append(float(row[11 + 7 * k]))
    return channels


def wall(cmd):
    t = time.perf_counter()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - t


def max_rss_kib(cmd, stdin_bytes=None):
    r = subprocess.run(["/usr/bin/time", "-v"] + cmd, input=stdin_bytes, capture_output=True, check=True)
    m = re.search(rb"Maximum resident set size \(kbytes\): (\d+)", r.stderr)
    return int(m.group(1))


def engine_session(path, rows):
    """The requests the front end sends to load and analyse a file."""
    kcn = rows * 88 // 100
    channel = {"flow": "30", "tissue": "100_islets", "amount": "200"}
    protocol = {"baseline": {"duration": "1"}, "tests": [], "final": {"duration": "1"}, "o2_inflow": "21"}
    msgs = [
        (2, {"info": {"protocols": {"front": protocol, "back": protocol}, "channels": [channel] * 8,
                      "groups": {"notissue": {"channels": [0, 4]}}}}),
        (9, {"kcn": [kcn, kcn], "inflow_windows": [{}] * 8, "o2_computation_method": "linear_relation"}),
        (7, {"path": path}),
        (4, {}),
        (11, {}),
    ]
    return b"".join(struct.pack("<H", i) + json.dumps(p).encode() + b"\n" for i, p in msgs)


def stats(xs):
    xs = sorted(xs)
    return xs[0], xs[len(xs) // 2]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--rows", type=int, default=100000)
    ap.add_argument("--runs", type=int, default=11)
    ap.add_argument("--file", default=None)
    args = ap.parse_args()

    driver = os.path.join(args.build, "bin", "load_ocr_bench")
    engine = os.path.join(args.build, "bin", "qdp-engine")
    path = args.file or os.path.join(tempfile.gettempdir(), "qdp_lifetime_%d.csv" % args.rows)
    if not os.path.exists(path):
        subprocess.run([sys.executable, os.path.join(HERE, "gen_lifetime_export.py"), "--minutes", str(args.rows),
                        "--out", path], check=True)
    size_mb = os.path.getsize(path) / 1e6
    with open(path, "rb") as f:  # into the page cache, as for every reader below
        while f.read(1 << 20):
            pass

    # Whole processes, interleaved so that both meet the same machine load.
    wc, load = [], []
    for _ in range(args.runs):
        wc.append(wall(["wc", "-l", path]))
        load.append(wall([driver, path, "--load-only"]))

    py = []
    for _ in range(3):
        t = time.perf_counter()
        channels = python_reader(path)
        py.append(time.perf_counter() - t)
    assert len(channels[7]) == args.rows

    out = subprocess.run([driver, path, "--repeat", str(args.runs)], capture_output=True, text=True, check=True).stdout
    inproc = dict(line.split() for line in out.splitlines())

    rss_driver = max_rss_kib([driver, path, "--once"])
    rss_engine = max_rss_kib([engine], engine_session(path, args.rows))
    rss_idle = max_rss_kib([engine], b"")
    rss_python = max_rss_kib([sys.executable, "-c", "import sys; sys.path.insert(0, %r); import load_ocr_bench as b; "
                              "b.python_reader(%r)" % (HERE, path)])
    lists_mib = args.rows * 8 * 8 / 2**20

    wc_b, wc_m = stats(wc)
    ld_b, ld_m = stats(load)
    py_b, _ = stats(py)
    print("file: %s, %.1f MB, %d data rows of 61 fields" % (path, size_mb, args.rows))
    print("machine load average at the end: %.2f" % os.getloadavg()[0])
    print()
    print("%-44s %9s %9s %9s" % ("reading the file (best of %d)" % args.runs, "best ms", "median", "MB/s"))
    print("%-44s %9.1f %9.1f %9.0f" % ("wc -l (whole process)", wc_b * 1e3, wc_m * 1e3, size_mb / wc_b))
    print("%-44s %9.1f %9.1f %9.0f" % ("engine load (whole process)", ld_b * 1e3, ld_m * 1e3, size_mb / ld_b))
    print("%-44s %9.1f %9.1f %9.0f" % ("engine load (in process)", float(inproc["load_best_s"]) * 1e3,
                                       float(inproc["load_median_s"]) * 1e3, float(inproc["load_mb_per_s"])))
    print("%-44s %9.1f %9s %9.0f" % ("Python csv module, 8 columns (best of 3)", py_b * 1e3, "", size_mb / py_b))
    print()
    print("engine load / wc -l:          %.1f x (goal: at most 3)" % (ld_b / wc_b))
    print("Python csv / engine load:     %.1f x (goal: at least 10)" % (py_b / ld_b))
    print("OCR analysis:                 %.1f ns per data point (%.1f ms for %d points, best of %d)" % (
        float(inproc["ocr_ns_per_point"]), float(inproc["ocr_best_s"]) * 1e3, args.rows * 8, args.runs))
    print()
    print("peak memory (maximum resident set)")
    print("  the eight lists of doubles:                  %7.1f MiB" % lists_mib)
    print("  driver, load + OCR analysis:                 %7.1f MiB" % (rss_driver / 1024))
    print("  engine idle:                                 %7.1f MiB" % (rss_idle / 1024))
    print("  engine session, load + reply + analysis:     %7.1f MiB" % (rss_engine / 1024))
    print("  Python csv reader:                           %7.1f MiB" % (rss_python / 1024))


if __name__ == "__main__":
    main()
