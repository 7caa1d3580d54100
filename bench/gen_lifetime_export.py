#!/usr/bin/env python3
"""Writes a synthetic lifetime export of the eight-channel perfusion instrument.

One row per minute; 61 fields per row: five run columns, then seven columns
per channel of which the seventh is the sensor lifetime (µs). Channels 1 and
5 carry no tissue; channels 2-4 and 6-8 hold islets whose oxygen consumption
follows the protocol: a low-glucose baseline, high glucose, oligomycin, and
KCN at the end, which stops respiration so that every channel returns to the
lifetime of the inflowing medium. The protocol phases take 36 %, 36 %, 16 %
and 12 % of the run (90, 90, 40 and 30 minutes of a 250-minute run).

    python3 bench/gen_lifetime_export.py --minutes 250 --out examples/lifetime_export_sample.csv
"""
import argparse
import math
import random

Q21 = 0.00052418      # lifetime change (scaled units) per µM of oxygen at 21 %
FLOW = 30.0           # µL/min
ISLETS = 200.0        # islets per channel
TAU = 5.0             # minutes: response of a channel to a change of medium
DELAY = 4             # minutes: medium travelling from the valve to the chamber
MOD_HZ = 5000.0       # modulation frequency of the sensor read-out

# OCR (nmol/min per 100 islets) of each tissue channel in each phase:
# baseline, high glucose, oligomycin, KCN.
RESPONSES = {
    1: (0.26, 0.47, 0.31, 0.02),
    2: (0.24, 0.44, 0.29, 0.02),
    3: (0.27, 0.50, 0.33, 0.03),
    5: (0.21, 0.36, 0.25, 0.02),
    6: (0.23, 0.39, 0.27, 0.01),
    7: (0.20, 0.35, 0.24, 0.02),
}


def phase_bounds(minutes):
    b = round(minutes * 0.36)
    t1 = round(minutes * 0.36)
    t2 = round(minutes * 0.16)
    return [0, b, b + t1, b + t1 + t2, minutes]


def header():
    cols = ["Date/Time", "Index", "Elapsed (min)", "Chamber Temp (°C)", "Pump Status"]
    for ch in range(1, 9):
        cols += ["Ch%d Phase (deg)" % ch, "Ch%d Amplitude" % ch, "Ch%d Signal (V)" % ch,
                 "Ch%d Ambient" % ch, "Ch%d Sensor Temp (°C)" % ch, "Ch%d Status" % ch,
                 "Ch%d Lifetime (µs)" % ch]
    return ",".join(cols)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--minutes", type=int, default=250)
    ap.add_argument("--seed", type=int, default=2026)
    ap.add_argument("--out", required=True)
    args = ap.parse_args()

    rnd = random.Random(args.seed)
    bounds = phase_bounds(args.minutes)
    # Each sensor reads the inflowing medium at its own lifetime, and drifts a little.
    tau_in = [24.6 + 0.07 * k + rnd.uniform(-0.05, 0.05) for k in range(8)]
    drift = [rnd.uniform(-0.04, 0.04) / max(args.minutes, 1) for _ in range(8)]
    amplitude = [rnd.uniform(14000, 21000) for _ in range(8)]
    ocr = [RESPONSES.get(k, (0, 0, 0, 0))[0] for k in range(8)]

    def phase_of(t):
        for p in range(4):
            if t < bounds[p + 1]:
                return p
        return 3

    with open(args.out, "w", newline="") as f:
        w = f.write
        w("Quorvane P8 Perfusion System,Lifetime Export\n")
        w("Firmware,4.12.1\n")
        w("Run,\"Islets, glucose and KCN\"\n")
        w("Start,2026-12-15 09:12:00\n")
        w("Sample interval (s),60\n")
        w("\n")
        w(header() + "\n")
        alpha = 1 - math.exp(-1 / TAU)
        for t in range(args.minutes):
            p = phase_of(max(t - DELAY, 0))
            row = ["2026-12-15 %02d:%02d:00" % ((9 + (12 + t) // 60) % 24, (12 + t) % 60), str(t + 1), str(t),
                   "%.3f" % (37.0 + rnd.gauss(0, 0.02)), "OK"]
            for k in range(8):
                target = RESPONSES.get(k, (0, 0, 0, 0))[p]
                ocr[k] += alpha * (target - ocr[k])
                # OCR (per 100 islets) to the oxygen drop across the chamber, in µM.
                drop = ocr[k] * ISLETS / 100 * 1000 / FLOW
                lifetime = tau_in[k] + drift[k] * t + 100 * Q21 * drop + rnd.gauss(0, 0.006)
                phase = math.degrees(math.atan(2 * math.pi * MOD_HZ * lifetime * 1e-6))
                amp = amplitude[k] * (1 - 0.0001 * t) + rnd.gauss(0, 15)
                row += ["%.4f" % phase, "%.1f" % amp, "%.6f" % (amp / 16384 * 0.8), "%.2f" % rnd.uniform(8, 14),
                        "%.3f" % (37.0 + rnd.gauss(0, 0.03)), "OK", "%.4f" % lifetime]
            w(",".join(row) + "\n")


if __name__ == "__main__":
    main()
