#!/usr/bin/env python3
"""Writes a concentration file as a scientist prepares it for the PSR analysis:
a header, then one row per collection time (minutes) with the secreted-product
concentration of the eight channels; an empty cell is a missing measurement.

    python3 bench/gen_concentration.py OUT.csv [ROWS] [STEP] [MISSING_FRACTION]

With the defaults it writes the sample in examples/: 51 collections, every
5 minutes over the demo protocol (90 min low glucose, 90 min high glucose,
40 min oligomycin, 30 min KCN), channels 1 and 5 without tissue, and a few
missing values.
"""
import math
import random
import sys

out = sys.argv[1]
rows = int(sys.argv[2]) if len(sys.argv) > 2 else 51
step = int(sys.argv[3]) if len(sys.argv) > 3 else 5
missing = float(sys.argv[4]) if len(sys.argv) > 4 else 0.0
rng = random.Random(20261215)


def secretion(t, donor):
    """Concentration in ng/mL of a channel with tissue at minute t."""
    t = t % 250  # long files repeat the protocol
    basal = 0.45 + 0.1 * donor
    if t < 90:
        return basal
    if t < 180:  # first phase peak, then a sustained second phase
        dt = t - 90
        return basal + 2.5 * math.exp(-dt / 8.0) + 1.6 * (1 - math.exp(-dt / 25.0))
    if t < 220:  # oligomycin stops it
        return basal + 1.6 * math.exp(-(t - 180) / 10.0)
    return basal * 0.4


with open(out, "w", newline="") as f:
    f.write("Time (min),Ch 1,Ch 2,Ch 3,Ch 4,Ch 5,Ch 6,Ch 7,Ch 8\r\n")
    for i in range(rows):
        t = i * step
        cells = []
        for ch in range(8):
            if ch in (0, 4):
                v = 0.02 + rng.gauss(0, 0.005)
            else:
                v = secretion(t, 0 if ch < 4 else 1) * (1 + rng.gauss(0, 0.05))
            drop = rng.random() < missing if missing else (ch, i) in {(2, 7), (6, 30), (3, 50)}
            cells.append("" if drop else "%.4f" % max(v, 0.0))
        f.write("%d,%s\r\n" % (t, ",".join(cells)))
