#!/usr/bin/env python3
"""The reference for bench/psr_bench: Python's csv module reading the same
concentration file into times and eight lists of optional floats.

    python3 bench/psr_csv_reference.py FILE [REPEATS]
"""
import csv
import resource
import sys
import time


def python_reader(path):
    """Times and eight lists of optional floats, up to the first row that is
    not a data row."""
    times, channels = [], [[] for _ in range(8)]
    with open(path, newline="") as f:
        reader = csv.reader(f)
        next(reader)
        for row in reader:
            if len(row) < 9:
                break
            try:
                times.append(int(row[0]))
            except ValueError:
                break
            for ch in range(8):
                cell = row[ch + 1]
                channels[ch].append(float(cell) if cell else None)
    return times, channels


def main():
    path = sys.argv[1]
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    best = float("inf")
    for _ in range(repeats):
        t0 = time.perf_counter()
        times, channels = python_reader(path)
        best = min(best, time.perf_counter() - t0)
    rows = len(times)
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print("python csv load             %8.0f rows  best %8.2f ms  %6.2f M rows/s  peak RSS %.1f MiB"
          % (rows, best * 1e3, rows / best / 1e6, peak))


if __name__ == "__main__":
    main()
