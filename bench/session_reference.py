#!/usr/bin/env python3
"""The computations of bench/session_bench.py's sessions done with numpy,
scipy and openpyxl, step by step, timed the same way.

It reads the plan session_bench.py wrote (the steps of both sessions, the
data files, the analysis files of the meta session), runs the experiment and
meta sessions a given number of times, and writes the samples and the peak
memory of each phase as JSON. Steps without a computation of their own (the
requests that store or return settings) have no counterpart.

    /usr/bin/python3 bench/session_reference.py PLAN.json RESULT.json

What each step does:
  load lifetime          csv module, the eight lifetime columns as floats, into an array
  compute exp info       the typed numbers of the experiment information parsed
  compute ocr analysis   scaling, inflow windows, delta lifetimes, O2 (linear relation or
                         Stern-Volmer), inflow O2 from the no-tissue channels, OCR
  load concentration     csv module, times and eight columns of optional floats
  compute psr analysis   rows with a missing value removed, or missing values
                         interpolated from their neighbours (np.interp); PSR
  compute plot           plot_bench.reference: smoothing, fractional changes, group
                         means and standard errors, y limits, protocol lines, the
                         steady-state and window tables with t-tests (scipy.stats),
                         bar values and labels; combined plots both halves
  export plot as xlsx    the plot's arrays (and its table) written by openpyxl
  export IAF (workbook)  every plot computed and written as a sheet, and the profile
                         (json.dumps) cut into 5000-character cells of a "Profile" sheet
  export IAF (JSON)      json.dumps of the profile written to the file
  (every file written under a temporary name, synced to disk and renamed over the
  target, as the engine writes its files)
  load iaf               openpyxl (read-only) reads the "Profile" sheet of the file the
                         engine saved (the same bytes the engine loads), json.loads,
                         arrays; or json.load
  meta load iaf          the same for each of the engine's 20 analysis files
  meta compute analysis  each experiment's OCR and PSR analyses again, the OCR pool
                         padded after KCN and aligned before it, the PSR pool
  meta compute plot      the same work as the experiment's plots on the pooled channels
                         (160 lines, group averages over 60 channels)
  export/load MAF        as for the IAF, with every meta plot sheet and the profiles
                         of the 20 experiments
"""
import json
import math
import os
import sys
import time
import warnings

import numpy as np
import openpyxl

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import load_ocr_bench  # noqa: E402
import psr_csv_reference  # noqa: E402
import plot_bench as pb  # noqa: E402

SAMPLES = {}
MEMORY = {}
PER_100_ISLETS = 100.0


# ---------------------------------------------------------------- memory

def status_kib(key):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(key):
                return int(line.split()[1])
    return 0


class Phase:
    """Peak resident memory of a phase: VmHWM, reset when it starts."""

    def __init__(self, name):
        self.name = name

    def __enter__(self):
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        self.start = status_kib("VmRSS:")

    def __exit__(self, *exc):
        MEMORY.setdefault(self.name, []).append((status_kib("VmHWM:"), self.start))
        return False


def timed(kind, fn, *args):
    t0 = time.perf_counter()
    r = fn(*args)
    SAMPLES.setdefault(kind, []).append(time.perf_counter() - t0)
    return r


# -------------------------------------------------------------- analyses

def load_lifetime(path):
    return np.array(load_ocr_bench.python_reader(path))


def load_concentration(path):
    times, channels = psr_csv_reference.python_reader(path)
    return np.array(times), channels


def compute_exp_info(info):
    """The typed numbers of the information, parsed and checked."""
    out = {}
    for side in ("front", "back"):
        p = info["protocols"][side]
        durations = [int(p["baseline"]["duration"])] + [int(t["duration"]) for t in p["tests"]] + \
            [int(p["final"]["duration"])]
        if min(durations) < 0:
            raise ValueError("negative duration")
        out[side] = (durations, int(p["o2_inflow"]))
    out["channels"] = [(float(c["flow"]), c["tissue"], float(c["amount"])) for c in info["channels"]]
    return out


def o2_levels(delta, method, sv):
    if method == "stern_vollmer":
        k1, kq = float(sv["front"]["k1"]), float(sv["front"]["kq"])
        lt0 = 1 / (math.sqrt(217.0) * kq + k1)
        r = (1 / kq) * (1 / (delta + lt0) - k1)
        return r * r
    return 217.0 - delta / 0.00052418


def ocr_analysis(life, info, method="linear_relation", sv=None):
    """Delta lifetimes, O2 and OCR of the eight channels."""
    x = life / 100 if life[0, 0] >= 10 else life
    n = x.shape[1]
    inflow = x[:, max(n - 7, 0):n].mean(axis=1)
    delta = x - inflow[:, None]
    o2 = o2_levels(delta, method, sv)
    no_tissue = info["groups"]["notissue"]["channels"]
    front = o2[[c for c in no_tissue if c < 4]].mean(axis=0)
    back = o2[[c for c in no_tissue if c >= 4]].mean(axis=0)
    flow = np.array([float(c["flow"]) for c in info["channels"]])
    amount = np.array([float(c["amount"]) for c in info["channels"]])
    inflows = np.vstack([np.tile(front, (4, 1)), np.tile(back, (4, 1))])
    ocr = (inflows - o2) * (flow / amount * PER_100_ISLETS / 1000)[:, None]
    return {"lifetime": life, "delta_lifetime": life - (inflow * (100 if life[0, 0] >= 10 else 1))[:, None],
            "o2": o2, "ocr": ocr}


def psr_analysis(times, conc, info, method):
    if method == "remove_row":
        keep = [j for j in range(len(times)) if all(ch[j] is not None for ch in conc)]
        t = times[keep]
        c = np.array([[ch[j] for j in keep] for ch in conc])
    else:
        t = times
        c = np.empty((8, len(times)))
        for i, ch in enumerate(conc):
            v = np.array([math.nan if x is None else x for x in ch])
            bad = np.isnan(v)
            v[bad] = np.interp(times[bad], times[~bad], v[~bad])
            c[i] = v
    flow = np.array([float(ch["flow"]) for ch in info["channels"]])
    amount = np.array([float(ch["amount"]) for ch in info["channels"]])
    return {"conc_times": t, "conc": c, "psr": c * (flow / amount * PER_100_ISLETS / 1000)[:, None]}


# ------------------------------------------------------------- workbooks

def plot_sheet_rows(ref):
    """A plot's data as rows: time, then each line (and its error bars)."""
    if "top" in ref:
        return plot_sheet_rows(ref["top"]) + [[]] + plot_sheet_rows(ref["bottom"])
    lines = [np.asarray(c) for c in ref["channels"]]
    errs = [np.asarray(e) for e in ref.get("error_bars", [])]
    cols = lines + errs
    rows = [["Time"] + ["Line %d" % (i + 1) for i in range(len(lines))] + ["SE %d" % (i + 1) for i in range(len(errs))]]
    times = [int(t) for t in ref["times"]]
    data = np.vstack(cols).T.tolist() if cols else []
    for t, r in zip(times, data):
        rows.append([t] + [None if v != v else v for v in r])
    return rows


def table_rows(ref):
    out = []
    for key in ("table", "window_table"):
        t = ref.get(key) if "top" not in ref else ref["bottom"].get(key)
        if t:
            out += [t["headers"]] + t["rows"] + [[]]
    return out


def write_workbook(path, sheets, profile_text=None):
    wb = openpyxl.Workbook(write_only=True)
    for name, rows in sheets:
        ws = wb.create_sheet(name[:31])
        for r in rows:
            ws.append(r)
    if profile_text is not None:
        ws = wb.create_sheet("Profile")
        for k in range(0, len(profile_text), 5000):
            ws.append([profile_text[k:k + 5000]])
    wb.save(path + ".tmp")
    replace_durably(path)


def replace_durably(path):
    """As the engine replaces a file: the new one synced to disk under a
    temporary name, then renamed over the target."""
    fd = os.open(path + ".tmp", os.O_RDONLY)
    os.fsync(fd)
    os.close(fd)
    os.replace(path + ".tmp", path)


def write_text(path, text):
    with open(path + ".tmp", "w", encoding="utf-8") as f:
        f.write(text)
    replace_durably(path)


def plot_sheets(refs):
    sheets = []
    for pid, ref in refs:
        sheets.append(("Plot %d" % pid, plot_sheet_rows(ref)))
        t = table_rows(ref)
        if t:
            sheets.append(("Plot %d table" % pid, t))
    return sheets


def read_profile(path):
    wb = openpyxl.load_workbook(path, read_only=True)
    text = "".join(row[0] for row in wb["Profile"].iter_rows(values_only=True) if row and row[0])
    wb.close()
    return json.loads(text)


def profile_arrays(p):
    d = p["data"]
    return (np.array(d["ocr"]["lifetime"]), d["ocr"]["kcn"], np.array(d["psr"]["times"]), d["psr"]["conc"],
            d["info"], d["psr"]["missing_data_handling_method"])


def maf_arrays(p):
    return [profile_arrays(e) for e in p["data"]["info"]["experiments"]]


def encode(obj):
    return json.dumps(obj, ensure_ascii=False, separators=(",", ":"))


# ------------------------------------------------------------ experiment

def experiment_session(plan, rep, with_workbooks):
    steps = plan["experiment"]
    kcn, protocol = plan["kcn"], tuple(plan["protocol"])
    info = next(p for _, i, p in steps["setup"] if i == 2)["info"]
    sv = next(p for _, i, p in steps["setup"] if i == 9 and "stern_vollmer_parameters" in p)["stern_vollmer_parameters"]
    names = ["Ch 1 (No Tissue)", "Ch 2 (Donor A)", "Ch 3 (Donor A)", "Ch 4 (Donor A)", "Ch 5 (No Tissue)",
             "Ch 6 (Donor B)", "Ch 7 (Donor B)", "Ch 8 (Donor B)"]
    a = {}
    pb.set_smoothing(5)

    with Phase("setup"):
        timed("compute exp info", compute_exp_info, info)
        life = timed("load lifetime", load_lifetime, plan["files"][0])
        timed("compute ocr analysis (linear relation)", ocr_analysis, life, info)
        timed("compute ocr analysis (Stern-Volmer)", ocr_analysis, life, info, "stern_vollmer", sv)
        a.update(timed("compute ocr analysis (linear relation)", ocr_analysis, life, info))
        times, conc = timed("load concentration", load_concentration, plan["conc"])
        timed("compute psr analysis (remove row)", psr_analysis, times, conc, info, "remove_row")
        a.update(timed("compute psr analysis (interpolate)", psr_analysis, times, conc, info, "interpolate_using_slope"))
        a["names"] = names

    with Phase("plots"):
        for kind, index, payload in steps["plots"]:
            if index in (20, 23):
                timed(kind, pb.reference, payload["id"], a, kcn, protocol)

    if rep == 0 and plan.get("renders"):
        check_renders(plan["renders"], a, kcn, protocol)

    with Phase("edits"):
        settings = {}
        for kind, index, payload in steps["edits"]:
            if index in (18, 21):
                plot = payload["plot"]
                settings[payload["id"]] = int((plot["top"] if "top" in plot else plot)["smoothing_amount"])
            else:
                pb.set_smoothing(settings[payload["id"]])
                timed(kind, pb.reference, payload["id"], a, kcn, protocol)
        pb.set_smoothing(5)

    if not with_workbooks:
        return
    out = plan["out"]
    plots = {p["id"]: p["plot"] for _, i, p in steps["plots"] if i in (18, 21)}
    profile = {"type": "individual analysis file", "data": {
        "info": info,
        "ocr": {"lifetime": life.tolist(), "kcn": [kcn, kcn], "o2_computation_method": "linear_relation",
                "stern_vollmer_parameters": sv},
        "psr": {"times": times.tolist(), "conc": conc, "missing_data_handling_method": "interpolate_using_slope"},
        "plots": plots}}
    with Phase("files"):
        for kind, index, payload in steps["files"]:
            if index == 24:
                pid = payload["id"]
                timed(kind, lambda: write_workbook(os.path.join(out, "plot-%d.xlsx" % pid),
                                                   plot_sheets([(pid, pb.reference(pid, a, kcn, protocol))])))
            elif index == 36 and "listing" in payload:
                def export_iaf():
                    refs = [(pid, pb.reference(pid, a, kcn, protocol)) for pid in pb.IDS]
                    write_workbook(os.path.join(out, "exp.xlsx"), [("Info", [["Title", info["title"]]])] +
                                   plot_sheets(refs), encode(profile))
                timed(kind, export_iaf)
            elif index == 36:
                timed(kind, lambda: write_text(os.path.join(out, "exp.json"), encode(profile)))
            elif index == 35 and payload["path"].endswith(".xlsx"):
                timed(kind, lambda: profile_arrays(read_profile(payload["path"])))
            elif index == 35:
                def load_json():
                    with open(payload["path"], encoding="utf-8") as f:
                        return profile_arrays(json.load(f))
                timed(kind, load_json)


CHECK = {}


def check_renders(path, a, kcn, protocol):
    """The reference's plots against the engine's renders of the same
    session (untimed): the largest difference of the line values, error
    bars, bars and limits relative to each line's scale, and the table cells
    and bar labels that differ."""
    with open(path) as f:
        renders = {int(k): v for k, v in json.load(f).items()}
    worst, problems = 0.0, []
    for pid in pb.IDS:
        render, ref = renders[pid], pb.reference(pid, a, kcn, protocol, exact=True)
        w, p = pb.compare(render, ref)
        worst = max(worst, w)
        problems += ["plot %d: %s" % (pid, x) for x in p if "table differs" not in x]
        if "top" in ref:
            render, ref = render["bottom"], ref["bottom"]
        pairs = [(render.get("ss_table"), ref.get("table")),
                 ((render.get("custom_ave_pts_render") or {}).get("ss_table"), ref.get("window_table"))]
        for got, want in pairs:
            if not want:
                continue
            for grow, wrow in zip(got["rows"], want["rows"]):
                problems += ["plot %d, %s, %s: engine %s, reference %s" % (pid, grow[0], got["headers"][c], g, w)
                             for c, (g, w) in enumerate(zip(grow, wrow)) if g != w]
    CHECK.update(plots=len(pb.IDS), worst=worst, problems=problems)


def check_meta_renders(path, m, protocol, groups):
    """The lines (and error bars) of the reference's meta plots against the
    engine's: the largest difference relative to each line's scale."""
    with open(path) as f:
        renders = {int(k): v for k, v in json.load(f).items()}
    worst = 0.0
    for pid, render in renders.items():
        ref = meta_reference(pid, m, protocol, groups)
        halves = [(render["top"], ref["top"]), (render["bottom"], ref["bottom"])] if "top" in ref else [(render, ref)]
        for got, want in halves:
            lines = [c for c in got["channels"] if c] + [e for e in (got.get("error_bars") or []) if e]
            wanted = list(want["channels"]) + list(want.get("error_bars", []))
            if len(lines) != len(wanted) or any(len(g) != len(w) for g, w in zip(lines, wanted)):
                worst = math.inf
                continue
            for g, w in zip(lines, wanted):
                w = np.asarray(w)
                worst = max(worst, float(np.max(np.abs(np.array(g) - w))) / max(float(np.max(np.abs(w))), 1e-300))
    CHECK.update(meta_plots=len(renders), meta_worst=worst)


# ------------------------------------------------------------------ meta

def meta_compute(experiments):
    """Every experiment analysed again; OCR padded after KCN to the longest
    KCN duration and aligned before it; PSR pooled as it is."""
    analysed = []
    for life, kcn, times, conc, info, method in experiments:
        r = ocr_analysis(life, info)
        r.update(psr_analysis(times, conc, info, method))
        analysed.append((r, kcn[0]))
    greatest = max(r["ocr"].shape[1] - k for r, k in analysed)
    padded = []
    for r, k in analysed:
        ocr = r["ocr"]
        pad = greatest - (ocr.shape[1] - k)
        padded.append(np.concatenate([ocr, np.repeat(ocr[:, -1:], pad, axis=1)], axis=1))
    n = max(p.shape[1] for p in padded)
    pool = np.vstack([np.concatenate([np.repeat(p[:, :1], n - p.shape[1], axis=1), p], axis=1) for p in padded])
    psr = np.vstack([r["psr"] for r, _ in analysed])
    no_tissue = {e * 8 + c for e, x in enumerate(experiments) for c in x[4]["groups"]["notissue"]["channels"]}
    return {"ocr": pool, "psr": psr, "conc_times": analysed[0][0]["conc_times"], "kcn": n - greatest,
            "tissue": [c for c in range(pool.shape[0]) if c not in no_tissue]}


def meta_reference(pid, m, protocol, groups):
    """A meta plot's arrays and tables; the pools' no-tissue channels are
    left out, as the engine draws them empty, and `groups` are positions
    among the channels kept."""
    b, t1, t2, _ = protocol
    if pid >= 28:
        top, bottom = {28: (24, 20), 29: (25, 21), 30: (26, 22), 31: (27, 23)}[pid]
        return {"top": meta_reference(top, m, protocol, groups), "bottom": meta_reference(bottom, m, protocol, groups)}
    psr = pid >= 24
    fc = pid in (22, 23, 26, 27)
    average = pid in (21, 23, 25, 27)
    if psr:
        ch = m["psr"][m["tissue"]]  # the pooled PSR is drawn as it is, never smoothed
        times = m["conc_times"]
    else:
        ch = pb.smooth(m["ocr"][m["tissue"]], pb.SMOOTHING, False)
        times = np.arange(ch.shape[1]) - (m["kcn"] - t1 - t2)
    if fc:
        if psr:
            ss_end = (b // 5) * 5
            ch = ch / pb.window_mean(ch, (times >= max(ss_end - 25, 0)) & (times <= ss_end))
        else:
            ch = ch / pb.steady(ch, m["kcn"] - t2)
    out = {"times": times, "vlines": [-b, 0, t1, t1 + t2], "headers": pb.headers_of(times, protocol)}
    if not average:
        out.update(channels=ch, y=pb.y_limits(ch))
        return out
    aves = [ch[g].mean(axis=0) for g in groups]
    errs = [ch[g].std(axis=0, ddof=1) / math.sqrt(len(g)) for g in groups]
    out.update(channels=aves, error_bars=errs, y=pb.y_limits(np.array(aves)))
    if psr:
        return out
    t0 = -int(times[0])
    ends = [t0, t0 + t1, t0 + t1 + t2, ch.shape[1] - 1]
    ss = lambda g, r: [pb.avg7(ch[c], ends[r]) for c in groups[g]]
    tol = pb.tolerance_of(list(ch))
    out["table"] = pb.replicate_table(["G3", "G20", "Oligomycin", "KCN"], ss, ["Donor A", "Donor B"], groups, tol)
    out["bars"] = pb.bars(ss, 3, 2, False, tol)
    return out


def meta_session(plan, first, with_workbooks):
    steps = plan["meta"]
    n = len(plan["iafs"])
    protocol = pb.durations(plan["meta_minutes"][0])
    groups = [[e * 8 + c for e in range(n) for c in (1, 2, 3)], [e * 8 + c for e in range(n) for c in (5, 6, 7)]]
    pb.set_smoothing(5)
    with Phase("meta load"):
        experiments = [timed("meta load iaf", lambda p=p: profile_arrays(read_profile(p))) for p in plan["iafs"]]
        m = timed("meta compute analysis", meta_compute, experiments)
    position = {c: i for i, c in enumerate(m["tissue"])}
    kept = [[position[c] for c in g] for g in groups]
    if first and plan.get("meta_renders"):
        check_meta_renders(plan["meta_renders"], m, protocol, kept)
    refs = {}
    with Phase("meta plots"):
        for kind, index, payload in steps["meta plots"]:
            if index in (20, 23):
                refs[payload["id"]] = timed(kind, meta_reference, payload["id"], m, protocol, kept)
    if not with_workbooks:
        return
    out = plan["out"]
    profiles = [{"label": "Day %d" % (e + 1), "data": {
        "info": x[4], "ocr": {"lifetime": x[0].tolist(), "kcn": x[1]},
        "psr": {"times": x[2].tolist(), "conc": x[3], "missing_data_handling_method": x[5]}}}
        for e, x in enumerate(experiments)]
    maf = {"type": "meta analysis file", "data": {"info": {
        "general_note": "", "experiments": [{"iaf_file_name": p, "label": x["label"], "data": x["data"]}
                                            for p, x in zip(plan["iafs"], profiles)], "replicates": groups}}}
    with Phase("meta files"):
        for kind, index, payload in steps["meta files"]:
            if index == 24:
                timed(kind, lambda: write_workbook(os.path.join(out, "meta-plot.xlsx"), plot_sheets(
                    [(29, meta_reference(29, m, protocol, kept))])))
            elif index == 27:
                timed(kind, lambda: write_workbook(os.path.join(out, "meta-exp-1.xlsx"), [("Info", [["Label", "Day 1"]])],
                                                   encode(profiles[0])))
            elif index == 38 and "listing" in payload:
                def export_maf():
                    r = [(pid, meta_reference(pid, m, protocol, kept)) for pid in range(20, 32)]
                    write_workbook(os.path.join(out, "meta.xlsx"), [("Info", [["Experiments", n]])] + plot_sheets(r),
                                   encode(maf))
                timed(kind, export_maf)
            elif index == 38:
                timed(kind, lambda: write_text(os.path.join(out, "meta.json"), encode(maf)))
            elif index == 37 and payload["path"].endswith(".xlsx"):
                timed(kind, lambda: maf_arrays(read_profile(payload["path"])))
            elif index == 37:
                def load_json():
                    with open(payload["path"], encoding="utf-8") as f:
                        return maf_arrays(json.load(f))
                timed(kind, load_json)


def main():
    # scipy warns when two samples are nearly equal; the p-value is still computed.
    warnings.simplefilter("ignore", RuntimeWarning)
    with open(sys.argv[1]) as f:
        plan = json.load(f)
    for rep in range(plan["sessions"]):
        experiment_session(plan, rep, rep < plan["workbook_sessions"])
    for rep in range(plan["meta_sessions"]):
        meta_session(plan, rep == 0, rep < plan["workbook_sessions"])
    with open(sys.argv[2], "w") as f:
        json.dump({"samples": SAMPLES, "memory": MEMORY, "check": CHECK}, f)


if __name__ == "__main__":
    main()
