#!/usr/bin/env python3
"""Single-plot renders: the engine against a numpy reference, in one run.

For a typical experiment (8 channels x 360 minutes), a day-long one (8 x
1,440) and a stress case (8 x 100,000), this script writes a lifetime export
and a concentration file (one collection every 5 minutes), sets the engine up
through a scripted session (experiment information, both analyses, the
settings of every plot of an experiment with 5-point smoothing: the
single plots, the group averages with error bars, one of them with a
channel selection and one with three user-selected time windows, and the
four combined plots), and has `build/bin/plot_bench` time request 20 (23 for
the combined plots) for each plot end to end: decode, validation of the
settings, render, encoding of the reply.

Beside it, numpy and scipy compute the same arrays and tables from the same
analysis arrays (smoothing, fractional change, group means and standard
errors, time axis, y limits, vertical lines, headers, the steady-state and
window tables with their t-tests and text cells, the bar values and labels),
timed the same way (median and 99th percentile). The renders the engine
wrote are then checked against the reference: times, vertical lines,
headers, table cells and bar labels equal, the largest relative difference
of the line values, error bars, bars and y limits printed.

    /usr/bin/python3 bench/plot_bench.py [--engine-bench build/bin/plot_bench]
"""
import argparse
import json
import math
import os
import subprocess
import sys
import tempfile
import time

import warnings

import numpy as np
from scipy import stats

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
IDS = [1, 2, 3, 5, 8, 11, 12, 14, 4, 6, 7, 9, 10, 13, 15, 16, 17, 18, 19]
NAMES = {1: "lifetime", 2: "delta lifetime", 3: "O2", 5: "OCR", 8: "OCR fractional change",
         11: "concentration", 12: "PSR", 14: "PSR fractional change", 4: "O2 average", 6: "OCR average+windows",
         7: "OCR average, selection", 9: "OCR FC average", 10: "OCR FC average, back", 13: "PSR average",
         15: "PSR FC average", 16: "OCR over PSR", 17: "averages combined", 18: "FC combined",
         19: "FC averages combined"}
GROUPS = [[1, 2, 3], [5, 6, 7]]
# The halves of the combined plots take the settings of these single plots.
COMBINED = {16: (12, 5), 17: (13, 6), 18: (14, 8), 19: (15, 9)}
# The channel selection of plot 7 leaves channel 8 out of Donor B.
SELECTION = [[True, True, True], [True, True, False]]
SMOOTHING = 5


def durations(minutes):
    b = round(minutes * 0.36)
    t1 = round(minutes * 0.36)
    t2 = round(minutes * 0.16)
    return b, t1, t2, minutes - b - t1 - t2


def session(lifetime_csv, conc_csv, minutes):
    b, t1, t2, final = durations(minutes)
    kcn = b + t1 + t2
    proto = {"baseline": {"name": "3 mM glucose", "label": "G3", "duration": str(b)},
             "tests": [{"name": "20 mM glucose", "label": "G20", "duration": str(t1)},
                       {"name": "Oligomycin", "duration": str(t2)}],
             "final": {"name": "KCN", "duration": str(final)}, "steady_state_basis_index": 1, "o2_inflow": "21"}
    channels = [{"flow": "30", "tissue": "100_islets", "amount": "1" if k in (0, 4) else "200"} for k in range(8)]
    info = {"info": {"protocols": {"front": proto, "back": proto},
                     "groups": {"notissue": {"name": "No tissue", "channels": [0, 4]},
                                "replicates": [{"name": "Donor A", "channels": [1, 2, 3]},
                                               {"name": "Donor B", "channels": [5, 6, 7]}],
                                "unused": {"channels": []}}, "channels": channels}}
    # Steady-state window of the PSR: the last collections of the baseline.
    ss_end = (b // 5) * 5
    window = {"label": "Baseline", "start": str(max(ss_end - 25, 0)), "end": str(ss_end)}
    lines = ["2 " + json.dumps(info), "4 {}",
             "7 " + json.dumps({"path": lifetime_csv}),
             "9 " + json.dumps({"kcn": [kcn, kcn], "inflow_windows": [{}] * 8,
                                "o2_computation_method": "linear_relation"}),
             "11 {}",
             "13 " + json.dumps({"path": conc_csv}),
             "15 " + json.dumps({"steady_state_windows": [window, window],
                                 "missing_data_handling_method": "interpolate_using_slope"}),
             "17 {}"]
    protocol = (b, t1, t2, final)
    for pid in IDS:
        if pid >= 16:
            top, bottom = COMBINED[pid]
            lines.append("21 " + json.dumps({"id": pid, "plot": {"top": settings_of(top, protocol),
                                                                 "bottom": settings_of(bottom, protocol)}}))
            continue
        lines.append("18 " + json.dumps({"id": pid, "plot": settings_of(pid, protocol)}))
    return "\n".join(lines) + "\n", kcn, protocol


def settings_of(pid, protocol):
    settings = plot_settings()
    if pid in (4, 6, 7, 9, 10, 13, 15):
        settings["show_error_bar"] = True
    if pid == 7:
        settings["filtered"] = SELECTION
    if pid == 10:
        settings["show_back_protocol"] = True
    if pid == 6:
        settings["custom_ave_pts"] = {"windows": [{"label": l, "start": str(s0), "end": str(e0)}
                                                  for l, s0, e0 in windows_of(protocol)],
                                      "bar_plot": {"y_label": "window", "bar_value_location": "top",
                                                   "bar_value_format": "scientific_notation",
                                                   "x_tick_label_wrap_width": "12"}}
    return settings


def windows_of(protocol):
    """User windows of plot 6 on the OCR time axis: the ends of baseline, high glucose, oligomycin."""
    b, t1, t2, _ = protocol
    return [("Low glucose", -20, -1), ("High glucose", t1 - 20, t1 - 1), ("Oligomycin", t1 + t2 - 15, t1 + t2 - 1)]


def plot_settings():
    return {"figure": {"width": "9", "height": "5", "dpi": "100"},
            "axis": {"x_label": "Time (min)", "y_label": "y", "x_limits": {"bottom": "", "top": ""},
                     "y_limits": {"bottom": "", "top": ""}, "axis_font_size": "12", "tick_font_size": "10",
                     "x_tick_interval": "30"},
            "header": {"font_size": "10"}, "line": {"line_size": "1.5", "marker_size": "2"},
            "legend": {"show": True, "show_description": False, "font_size": "9", "wrap_width": "30"},
            "x_shift": "0", "smoothing_amount": str(SMOOTHING), "show_tissue_unit": True,
            "bar_plot": {"bar_value_location": "top", "x_tick_label_wrap_width": "10"}}


# ---------------------------------------------------------------- reference

_EXACT = {}


def smooth(x, k, exact):
    """Trailing moving average along the last axis. The fast form takes
    differences of a cumulative sum (what one writes in numpy, and what is
    timed); the exact form sums every window with math.fsum, correctly
    rounded (what the renders are checked against: the cumulative sum loses
    digits over long recordings, and a plain window sum differs from the
    correctly rounded one in the last bit now and then)."""
    if exact:
        key = (id(x), k)
        if key not in _EXACT:
            out = np.empty(x.shape)
            for r in range(x.shape[0]):
                row = x[r].tolist()
                for j in range(len(row)):
                    lo = max(0, j + 1 - k)
                    out[r, j] = math.fsum(row[lo:j + 1]) / (j + 1 - lo)
            _EXACT[key] = (x, out)
        return _EXACT[key][1].copy()
    c = np.cumsum(np.concatenate([np.zeros(x.shape[:-1] + (1,)), x], axis=-1), axis=-1)
    j = np.arange(x.shape[-1])
    lo = np.maximum(j + 1 - k, 0)
    return (c[..., j + 1] - c[..., lo]) / (j + 1 - lo)


def y_limits(ch):
    lo, hi = float(ch.min()), float(ch.max())
    s = (hi - lo) * 0.07
    return lo - s, hi + s


def round_sig(v, n=3):
    """Digits round(v x 10^p), half away from zero; the value read back from them."""
    if v == 0:
        return 0.0
    p = n - math.floor(math.log(abs(v)) * 0.4342944819032518) - 1
    scaled = v * 10.0 ** p
    r = math.floor(abs(scaled) + 0.5) * (1 if scaled >= 0 else -1)
    return float("%de%d" % (r, -p))


def plain(v):
    """Shortest round-trip digits without an exponent."""
    r = repr(float(v))
    if "e" not in r and "E" not in r:
        return r[:-2] if r.endswith(".0") else r
    return np.format_float_positional(v, unique=True, trim="-")


def cell(v):
    text = plain(v).replace(".", "", 1)
    zeros = 0
    for ch in text:
        if ch == "-":
            continue
        if ch != "0":
            break
        zeros += 1
    r = round_sig(v)
    if zeros <= 4 and v < 10000:
        return plain(r)
    m, e = np.format_float_scientific(r, unique=True, trim="-").split("e")
    return "%se%s%02d" % (m, e[0], abs(int(e)))


def tolerance_of(ch):
    """Rounding noise of a table: 1e-9 of the largest magnitude among its curves."""
    finite = [np.abs(np.asarray(x, dtype=float)) for x in ch if len(x)]
    finite = [x[np.isfinite(x)] for x in finite]
    return 1e-9 * max((float(x.max()) for x in finite if x.size), default=0.0)


def denoise(v, tol):
    return 0.0 if abs(v) <= tol else v


def ss_table(ch, times, names, protocol):
    b, t1, t2, _ = protocol
    t0 = -times[0]
    ends = [t0, t0 + t1, t0 + t1 + t2]
    labels = ["G3", "G20", "Oligomycin", "KCN"]
    nonempty = [i for i in range(len(ch)) if len(ch[i])]
    rows = [[labels[r]] + [""] * len(nonempty) for r in range(4)]
    tol = tolerance_of(ch)
    for c, i in enumerate(nonempty, 1):
        x = ch[i]
        for r, end in enumerate(ends + [len(x) - 1]):
            avg = denoise(avg7(x, end), tol)
            rows[r][c] = cell(round_sig(avg))
    return {"headers": ["Substance"] + [names[i] for i in nonempty], "rows": rows}


def avg7(x, end):
    total = 0.0
    for v in x[end - 6:end + 1]:
        total += float(v)
    return total / 7


def steady(ch, t):
    """Each channel's steady-state level: its seven points ending at t, summed in order."""
    return np.array([[avg7(row, t)] for row in ch])


def window_mean(ch, sel):
    out = []
    for row in ch:
        total = 0.0
        for v in row[sel]:
            total += float(v)
        out.append([total / int(sel.sum())])
    return np.array(out)


def mean_se(points, tol=0.0):
    n = len(points)
    if n == 0:
        return math.nan, math.nan
    total = 0.0
    for v in points:
        total += v
    mean = total / n
    if n == 1:
        return denoise(mean, tol), 0.0
    sq = 0.0
    for v in points:
        sq += (v - mean) * (v - mean)
    return denoise(mean, tol), denoise(math.sqrt(sq / (n - 1)) / math.sqrt(n), tol)


def num_cell(v):
    return "NA" if v is None or not math.isfinite(v) else cell(v)


def replicate_table(row_labels, points_of, names, groups, tol):
    """Mean, SE and paired p per group and row, unpaired p between two groups.
    points_of(g, r) gives the single-channel values of group g in row r; values,
    means, SEs and spreads within tol of 0 are rounding noise (0)."""
    ng = len(groups)
    rows = [[label] + [""] * (3 * ng + 5) for label in row_labels]
    pts = lambda g, r: [denoise(v, tol) for v in points_of(g, r)]
    for g in range(ng):
        for r in range(len(row_labels)):
            values = pts(g, r)
            m, e = mean_se(values, tol)
            rows[r][3 * g + 1], rows[r][3 * g + 2] = num_cell(m), num_cell(e if len(values) > 1 else math.nan)
    if all(len(gr) >= 2 for gr in groups) and len(row_labels) > 1:
        for g in range(ng):
            for r in range(1, len(row_labels)):
                cur, prev = pts(g, r), pts(g, r - 1)
                p = math.nan
                if len(cur) >= 2 and len(cur) == len(prev):
                    d = [x - y for x, y in zip(cur, prev)]
                    if mean_se(d)[1] > tol:
                        p = 1.0 if abs(mean_se(d)[0]) <= tol else stats.ttest_rel(cur, prev).pvalue
                rows[r][3 * g + 3] = num_cell(float(p))
    if ng == 2 and all(len(gr) >= 2 for gr in groups):
        for r in range(len(row_labels)):
            a, b = pts(0, r), pts(1, r)
            spread = max(mean_se(a)[1], mean_se(b)[1])
            p = stats.ttest_ind(a, b, equal_var=True).pvalue if spread > tol else math.nan
            rows[r][7] = num_cell(float(p))
    headers = ["Substance"] + [h for n in names for h in (n, "SE", "TTest.P")] + ["TTest.P, 2 groups"]
    return {"headers": headers, "rows": rows}


def round_digits(v, places=3):
    r = math.floor(abs(v) + 0.5) * (1 if v >= 0 else -1)
    if r >= 100 or r <= -100:
        return float(r)
    scaled = v * 10.0 ** places
    return (math.floor(abs(scaled) + 0.5) * (1 if scaled >= 0 else -1)) / 10.0 ** places


def sci(v):
    m, e = np.format_float_scientific(round_sig(v), unique=True, trim="-").split("e")
    return "%se%s%02d" % (m, e[0], abs(int(e)))


def bars(points_of, ncat, ngroups, scientific, tol):
    data, errs, labels = [], [], []
    for g in range(ngroups):
        d, e, l = [], [], []
        for c in range(ncat):
            m, se = mean_se([denoise(v, tol) for v in points_of(g, c)], tol)
            d.append(0.0 if math.isnan(m) else m)
            e.append(0.0 if math.isnan(se) else se)
            l.append("" if math.isnan(m) else (sci(m) if scientific else plain(round_digits(m))))
        data.append(d), errs.append(e), labels.append(l)
    return {"data": data, "error_bars": errs, "labels": labels}


def average_render(pid, a, kcn, protocol, exact):
    """Group averages with standard errors, the replicate table and the bars."""
    b, t1, t2, _ = protocol
    psr = pid in (13, 15)
    fc = pid in (9, 10, 15)
    if psr:
        ch = a["psr"].copy()
        times = a["conc_times"]
    else:
        ch = smooth(a["o2" if pid == 4 else "ocr"], SMOOTHING, exact)
        times = np.arange(ch.shape[1]) - (kcn - t1 - t2)
    if fc:
        ch = ch.copy()
        ch[[0, 4]] = np.nan
        if psr:
            ss_end = (b // 5) * 5
            sel = (times >= max(ss_end - 25, 0)) & (times <= ss_end)
            ch = ch / window_mean(ch, sel)
        else:
            t = kcn - t2
            ch = ch / steady(ch, t)
    groups = [[c for c, keep in zip(gr, sel) if keep] for gr, sel in zip(GROUPS, SELECTION)] if pid == 7 else GROUPS
    lines = [list(g) for g in groups] + ([[0], [4]] if pid == 4 else [])
    aves = [ch[l].mean(axis=0) for l in lines]
    errs = [ch[l].std(axis=0, ddof=1) / math.sqrt(len(l)) if len(l) > 1 else np.zeros(ch.shape[1]) for l in lines]
    out = {"channels": aves, "error_bars": errs, "times": times, "y": y_limits(np.array(aves)),
           "vlines": [-b, 0, t1, t1 + t2], "headers": headers_of(times, protocol)}
    if psr:
        return out
    names = ["Donor A (%s)" % ", ".join(str(c + 1) for c in groups[0]),
             "Donor B (%s)" % ", ".join(str(c + 1) for c in groups[1])]
    t0 = -int(times[0])
    ends = [t0, t0 + t1, t0 + t1 + t2, ch.shape[1] - 1]
    rows = ["G3", "G20", "Oligomycin", "KCN"]
    data = [[c for c in g if not np.isnan(ch[c, 0])] for g in groups]
    ss = lambda g, r: [avg7(ch[c], ends[r]) for c in data[g]]
    tol = tolerance_of([x for x in ch if not np.isnan(x[0])])
    out["table"] = replicate_table(rows, ss, names, data, tol)
    out["bars"] = bars(ss, 4 if pid == 4 else 3, 2, False, tol)
    if pid == 6:
        wins = windows_of(protocol)
        def win(g, w):
            lo, hi = wins[w][1] + t0, wins[w][2] + t0
            vals = []
            for c in data[g]:
                total = 0.0
                for v in ch[c, lo:hi + 1]:
                    total += float(v)
                vals.append(total / (hi - lo + 1))
            return vals
        out["window_table"] = replicate_table([w[0] for w in wins], win, names, data, tol)
        out["window_bars"] = bars(win, len(wins), 2, True, tol)
    return out


def headers_of(times, protocol):
    b, t1, t2, _ = protocol
    spans = [("G3", -b, 0), ("G20", 0, t1), ("Oligomycin", t1, t1 + t2), ("KCN", t1 + t2, times[-1])]
    return [(n, int((s + e) / 2)) for n, s, e in spans if s < e]


def reference(pid, a, kcn, protocol, exact=False):
    """The arrays and table of one plot, as numpy computes them."""
    b, t1, t2, _ = protocol
    out = {}
    if pid in (4, 6, 7, 9, 10, 13, 15):
        return average_render(pid, a, kcn, protocol, exact)
    if pid >= 16:
        top, bottom = COMBINED[pid]
        return {"top": reference(top, a, kcn, protocol, exact), "bottom": reference(bottom, a, kcn, protocol, exact)}
    if pid in (1, 2):
        ch = smooth(a["lifetime" if pid == 1 else "delta_lifetime"], SMOOTHING, exact)
        times = np.arange(ch.shape[1])
        out.update(channels=ch, times=times, y=y_limits(ch), vlines=[kcn], headers=[("KCN", kcn)])
    elif pid in (3, 5, 8):
        ch = smooth(a["o2" if pid == 3 else "ocr"], SMOOTHING, exact)
        if pid == 8:
            t = kcn - t2
            ch = ch.copy()
            ch[[0, 4]] = np.nan
            ch = ch / steady(ch, t)
        start = kcn - t1 - t2
        times = np.arange(ch.shape[1]) - start
        rows = [r for r in range(8) if not np.isnan(ch[r, 0])]
        out.update(channels=ch, times=times, y=y_limits(ch[rows]), vlines=[-b, 0, t1, t1 + t2],
                   headers=headers_of(times, protocol))
        out["table"] = ss_table([ch[r] if r in rows else [] for r in range(8)], times, a["names"], protocol)
    else:
        times = a["conc_times"]
        ch = smooth(a["conc" if pid == 11 else "psr"], SMOOTHING, exact)
        if pid == 14:
            ss_end = (b // 5) * 5
            sel = (times >= max(ss_end - 25, 0)) & (times <= ss_end)
            ch = ch.copy()
            ch[[0, 4]] = np.nan
            ch = ch / window_mean(ch, sel)
        rows = [r for r in range(8) if not np.isnan(ch[r, 0])]
        out.update(channels=ch, times=times, y=y_limits(ch[rows]), vlines=[-b, 0, t1, t1 + t2],
                   headers=headers_of(times, protocol))
    return out


def as_reply(ref):
    """The reference's arrays written as the engine's reply carries them."""
    if "top" in ref:
        return as_reply(ref["top"]) + as_reply(ref["bottom"])
    if "error_bars" in ref:
        return json.dumps({"err": "", "render": {
            "channels": [c.tolist() for c in ref["channels"]], "error_bars": [e.tolist() for e in ref["error_bars"]],
            "times": [int(t) for t in ref["times"]], "y_limits": {"bottom": ref["y"][0], "top": ref["y"][1]},
            "ss_table": ref.get("table"), "bars": ref.get("bars"), "windows": ref.get("window_table"),
            "window_bars": ref.get("window_bars")}}, separators=(",", ":"))
    return json.dumps({"err": "", "render": {
        "channels": [[] if np.isnan(c[0]) else c.tolist() for c in ref["channels"]],
        "times": [int(t) for t in ref["times"]], "y_limits": {"bottom": ref["y"][0], "top": ref["y"][1]},
        "vlines": ref["vlines"], "headers": [h for h, _ in ref["headers"]],
        "header_x_positions": [x for _, x in ref["headers"]], "ss_table": ref.get("table")}},
        separators=(",", ":"))


def timed(fn, repeats):
    samples = []
    for _ in range(repeats):
        t0 = time.perf_counter()
        fn()
        samples.append((time.perf_counter() - t0) * 1e6)
    samples.sort()
    return samples[len(samples) // 2], samples[min(int(0.99 * (len(samples) - 1) + 0.5), len(samples) - 1)]


def compare(render, ref):
    """Largest relative difference of the values; exact equality of the rest."""
    if "top" in ref:
        w1, p1 = compare(render["top"], ref["top"])
        w2, p2 = compare(render["bottom"], ref["bottom"])
        return max(w1, w2), p1 + p2
    problems = []
    if render["times"] != [int(t) for t in ref["times"]]:
        problems.append("times differ")
    if "vlines" in ref and render["vlines"] != ref["vlines"]:
        problems.append("vlines %s vs %s" % (render["vlines"], ref["vlines"]))
    if "headers" in ref and list(zip(render["headers"], render["header_x_positions"])) != ref["headers"]:
        problems.append("headers differ")
    # Differences relative to the size of each line's values (a relative
    # difference of a single value means nothing where a line crosses zero).
    worst = 0.0
    scale = 0.0
    for got, want in zip(render["channels"], ref["channels"]):
        if not got:
            continue
        g, w = np.array(got), np.asarray(want)
        line = max(float(np.max(np.abs(w))), 1e-300)
        scale = max(scale, line)
        worst = max(worst, float(np.max(np.abs(g - w))) / line)
    for got, want in zip((render["y_limits"]["bottom"], render["y_limits"]["top"]), ref["y"]):
        worst = max(worst, abs(got - want) / scale)
    def same_table(t, want, what):
        if t["headers"] != want["headers"] or t["rows"] != want["rows"]:
            problems.append("%s differs: %s vs %s" % (what, t["rows"], want["rows"]))

    def rel(got, want):
        g, w = np.array(got, dtype=float), np.array(want, dtype=float)
        return float(np.max(np.abs(g - w))) / max(float(np.max(np.abs(w))), 1e-300) if w.size else 0.0

    if "error_bars" in ref:
        worst = max([worst] + [rel(g, w) for g, w in zip(render["error_bars"], ref["error_bars"])])
    if "table" in ref:
        same_table(render["ss_table"], ref["table"], "table")
    for key, where in (("bars", render.get("grouped_bar_plot_render")),
                       ("window_bars", (render.get("custom_ave_pts_render") or {}).get("grouped_bar_plot_render"))):
        if key in ref:
            worst = max(worst, rel(where["data"], ref[key]["data"]), rel(where["error_bars"], ref[key]["error_bars"]))
            if where["labels"] != ref[key]["labels"]:
                problems.append("%s labels differ: %s vs %s" % (key, where["labels"], ref[key]["labels"]))
    if "window_table" in ref:
        same_table(render["custom_ave_pts_render"]["ss_table"], ref["window_table"], "window table")
    return worst, problems


def set_smoothing(k):
    global SMOOTHING
    SMOOTHING = k


def main():
    # scipy warns when two samples are nearly equal; the p-value is still what is compared.
    warnings.simplefilter("ignore", RuntimeWarning)
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--engine-bench", default=os.path.join(ROOT, "build", "bin", "plot_bench"))
    ap.add_argument("--sizes", default="360,1440,100000")
    ap.add_argument("--smoothing", type=int, default=5, help="moving-average width of every plot")
    args = ap.parse_args()
    set_smoothing(args.smoothing)
    work = tempfile.mkdtemp(prefix="qdp-plot-bench-")
    failed = False
    print("times in microseconds; numpy: the arrays and table only; +json: also written out as a reply")
    print("%-7s %-22s %8s %8s %8s %8s %7s %8s %7s %9s  %s" % ("points", "plot", "engine", "p99", "numpy", "p99",
          "ratio", "+json", "ratio", "reply KiB", "max diff"))
    for minutes in [int(s) for s in args.sizes.split(",")]:
        life = os.path.join(work, "life_%d.csv" % minutes)
        conc = os.path.join(work, "conc_%d.csv" % minutes)
        subprocess.run([sys.executable, os.path.join(HERE, "gen_lifetime_export.py"), "--minutes", str(minutes),
                        "--out", life], check=True)
        subprocess.run([sys.executable, os.path.join(HERE, "gen_concentration.py"), conc, str(minutes // 5 + 1), "5"],
                       check=True)
        text, kcn, protocol = session(life, conc, minutes)
        sess = os.path.join(work, "session_%d.txt" % minutes)
        with open(sess, "w") as f:
            f.write(text)
        dump = os.path.join(work, "dump_%d" % minutes)
        os.makedirs(dump, exist_ok=True)
        repeats = 1000 if minutes <= 400 else 300 if minutes <= 2000 else 15
        run = subprocess.run([args.engine_bench, sess, str(repeats)] + [str(i) for i in IDS] + ["--dump", dump],
                             check=True, capture_output=True, text=True)
        engine = {int(l.split()[0]): l.split()[1:] for l in run.stdout.splitlines()}

        a = {}
        for key in ("lifetime", "delta_lifetime", "o2", "ocr", "conc", "psr", "conc_times"):
            with open(os.path.join(dump, key + ".json")) as f:
                a[key] = np.array(json.load(f))
        a["names"] = ["Ch 1 (No Tissue)", "Ch 2 (Donor A)", "Ch 3 (Donor A)", "Ch 4 (Donor A)", "Ch 5 (No Tissue)",
                      "Ch 6 (Donor B)", "Ch 7 (Donor B)", "Ch 8 (Donor B)"]
        for pid in IDS:
            ref = reference(pid, a, kcn, protocol, exact=True)
            with open(os.path.join(dump, "render_%d.json" % pid)) as f:
                render = json.load(f)["render"]
            worst, problems = compare(render, ref)
            n = max(repeats // 10, 5)
            med, p99 = timed(lambda: reference(pid, a, kcn, protocol), n)
            jmed, _ = timed(lambda: as_reply(reference(pid, a, kcn, protocol)), n)
            emed, ep99, size = float(engine[pid][0]), float(engine[pid][1]), int(engine[pid][2])
            print("%-7d %-22s %8.1f %8.1f %8.1f %8.1f %6.2fx %8.1f %6.1fx %9.1f  %.1e %s" % (
                minutes, NAMES[pid], emed, ep99, med, p99, med / emed, jmed, jmed / emed, size / 1024, worst,
                "; ".join(problems)))
            failed |= bool(problems) or worst > 1e-12
    print("working files in %s" % work)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
