#!/usr/bin/env python3
"""Whole sessions of the front end, timed request by request, beside a
numpy/scipy script doing the same computations, in one run.

The experiment session is the front end's road through one experiment of 8
channels x 1,440 one-minute samples with a concentration file of 289
collections (every 5 minutes, 2 % of the values missing): experiment
information, lifetime load and settings, the OCR analysis (linear relation,
then Stern-Volmer, then back), the concentration load and the PSR analysis
with both missing-data methods, the settings and render of every plot of the
experiment, a run of plot edits (each edit is a set plot and a compute plot,
as the front end sends them), the single-plot exports, the analysis file
saved as a workbook with every plot sheet and as JSON, and both loaded back.
The meta session pools 20 such experiments (saved as analysis files first,
outside the timing): meta load iaf of each, meta set info with two replicate
groups spanning every experiment, meta compute analysis, every meta plot,
the exports, and the meta analysis file saved as a workbook and as JSON and
loaded back.

Every request is written as a raw frame and timed until its reply has been
read whole (undecoded). Set requests answer nothing when they succeed, so
each goes out in one write with the probe the client uses (index 0, always
answered with a known error) and is timed until the probe's answer arrives:
the time includes the engine's dispatch of the probe, a few microseconds.
The experiment sessions run one after the other in one engine, the meta
sessions in another (each ends by removing its experiments); the peak
resident memory of each phase is the engine's VmHWM, reset through
/proc/PID/clear_refs when the phase starts.

bench/session_reference.py then runs the same sessions' computations with
numpy, scipy and openpyxl (in a process of its own), and the figures of both
are printed side by side and, with --readme, written into bench/README.md
between its marker comments.

    /usr/bin/python3 bench/session_bench.py [--engine build/bin/qdp-engine]
        [--sessions 30] [--meta-sessions 5] [--ref-sessions 10] ...
        [--minutes 1440] [--experiments 20] [--readme bench/README.md]
"""
import argparse
import datetime
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import plot_bench as pb  # noqa: E402  the plot settings and their reference

MINUTES = 1440
CONC_STEP = 5
CONC_MISSING = 0.02
META_EXPERIMENTS = 20
EDITS = 40
# Stern-Volmer constants of the sensor (1/µs and 1/(µs·sqrt(µM))).
STERN_VOLMER = {"front": {"k1": "3.9", "kq": "0.0137"}, "back": {"k1": "3.9", "kq": "0.0137"}}
# The plots edited, in turn: channel plots, averages with their tables, PSR, combined.
EDITED = [5, 6, 9, 3, 13, 17, 8, 4, 12, 19]
SINGLE_EXPORTS = [5, 6, 17]
META_IDS = list(range(20, 32))
META_COMBINED = {28: (24, 20), 29: (25, 21), 30: (26, 22), 31: (27, 23)}
IAF_LISTING = {k + "_plot": True for k in (
    "lifetime", "delta_lifetime", "o2", "o2_ave", "ocr", "ocr_ave", "ocr_ave_2", "ocr_fc", "ocr_fc_ave",
    "ocr_fc_ave_2", "conc", "psr", "psr_ave", "psr_fc", "psr_fc_ave", "ocr_and_psr", "ocr_ave_and_psr_ave",
    "ocr_fc_and_psr_fc", "ocr_fc_ave_and_psr_fc_ave")}
MAF_LISTING = {k + "_plot": True for k in (
    "ocr", "ocr_ave", "ocr_fc", "ocr_fc_ave", "psr", "psr_ave", "psr_fc", "psr_fc_ave", "ocr_and_psr",
    "ocr_ave_and_psr_ave", "ocr_fc_and_psr_fc", "ocr_fc_ave_and_psr_fc_ave")}
SILENT = frozenset({2, 5, 9, 15, 18, 21, 28, 30})
PROBE = (0).to_bytes(2, "little") + b"{}\n"
PROBE_LINE = b'{"err":"no message index (0) matched"}\n'
OK_PREFIX = b'{"err":""'


# ------------------------------------------------------------------ data

def meta_minutes(e):
    """Lengths of the pooled experiments: KCN comes at other times, so the
    pooling pads and aligns them."""
    return MINUTES - 3 * e


def generate(work):
    """The lifetime exports and the concentration file, once per run."""
    py = sys.executable
    conc = os.path.join(work, "conc.csv")
    subprocess.run([py, os.path.join(HERE, "gen_concentration.py"), conc, str(MINUTES // CONC_STEP + 1),
                    str(CONC_STEP), str(CONC_MISSING)], check=True)
    files = []
    for e in range(META_EXPERIMENTS):
        path = os.path.join(work, "life_%02d.csv" % e)
        subprocess.run([py, os.path.join(HERE, "gen_lifetime_export.py"), "--minutes", str(meta_minutes(e)),
                        "--seed", str(2026 + e), "--out", path], check=True)
        files.append(path)
    return files, conc


def parse_session(text):
    out = []
    for line in text.splitlines():
        index, _, payload = line.partition(" ")
        out.append((int(index), json.loads(payload)))
    return out


def setup_requests(life, conc, minutes):
    """pb.session's set-up (experiment information, both analyses) and the
    settings of every plot, split apart; also the protocol of the run."""
    text, kcn, protocol = pb.session(life, conc, minutes)
    reqs = parse_session(text)
    info = reqs[0][1]
    info["info"].update({"title": "Session benchmark", "date": "2026-12-15", "purpose": "Glucose response",
                         "general_note": "Synthetic data of bench/gen_lifetime_export.py"})
    lifetime_info = reqs[3][1]
    conc_info = reqs[6][1]
    plots = reqs[8:]
    return info, lifetime_info, conc_info, plots, kcn, protocol


def plot_settings_of(plots, pid):
    for index, payload in plots:
        if payload["id"] == pid:
            return index, payload
    raise KeyError(pid)


def edit(payload, k):
    """The k-th edit of a plot: a new smoothing width and y limits typed in,
    then cleared again, as a scientist tries them out."""
    p = json.loads(json.dumps(payload))
    halves = [p["plot"]["top"], p["plot"]["bottom"]] if "top" in p["plot"] else [p["plot"]]
    for h in halves:
        h["smoothing_amount"] = str(1 + 2 * (k % 5))
        h["axis"]["y_limits"] = {"bottom": "", "top": ""} if k % 2 else {"bottom": "0", "top": "2"}
    return p


# A step: (kind, index, payload). The kind names the row of the figures.
def experiment_steps(life, conc, out):
    info, lifetime_info, conc_info, plots, kcn, protocol = setup_requests(life, conc, MINUTES)
    s = {"setup": [], "plots": [], "edits": [], "files": []}
    a = s["setup"]
    a += [("set exp info", 2, info), ("get exp info", 3, {}), ("compute exp info", 4, {}),
          ("load lifetime", 7, {"path": life}), ("get lifetime info", 10, {}),
          ("set lifetime info", 9, lifetime_info),
          ("set ocr ui configs", 5, {"ui_configs": {"show_inflow_windows": True, "show_lifetime_plots": True}}),
          ("compute ocr analysis (linear relation)", 11, {}),
          ("set lifetime info", 9, {"o2_computation_method": "stern_vollmer",
                                    "stern_vollmer_parameters": STERN_VOLMER}),
          ("compute ocr analysis (Stern-Volmer)", 11, {}),
          ("set lifetime info", 9, {"o2_computation_method": "linear_relation"}),
          ("compute ocr analysis (linear relation)", 11, {}),
          ("load concentration", 13, {"path": conc}),
          ("set conc info", 15, dict(conc_info, missing_data_handling_method="remove_row")),
          ("compute psr analysis (remove row)", 17, {}),
          ("set conc info", 15, dict(conc_info, missing_data_handling_method="interpolate_using_slope")),
          ("compute psr analysis (interpolate)", 17, {})]
    for index, payload in plots:
        pid = payload["id"]
        combined = index == 21
        s["plots"] += [("set combined plot" if combined else "set plot", index, payload),
                       ("get combined plot" if combined else "get plot", index + 1, {"id": pid}),
                       (compute_kind(pid), index + 2, {"id": pid})]
        if pid in (6, 7):
            s["plots"].append(("get replicate groups channel selection names", 12, {"id": pid}))
    for k in range(EDITS):
        pid = EDITED[k % len(EDITED)]
        index, payload = plot_settings_of(plots, pid)
        s["edits"] += [("edit: set combined plot" if index == 21 else "edit: set plot", index, edit(payload, k)),
                       ("edit: " + compute_kind(pid), index + 2, {"id": pid})]
    # The edited settings are left as the last edit made them; the files
    # hold them.
    f = s["files"]
    for pid in SINGLE_EXPORTS:
        f.append(("export plot as xlsx: " + pb.NAMES[pid], 24, {"id": pid, "path": os.path.join(out, "plot-%d.xlsx" % pid)}))
    f += [("export IAF (workbook, every plot sheet)", 36, {"path": os.path.join(out, "exp.xlsx"), "listing": IAF_LISTING}),
          ("export IAF (JSON)", 36, {"path": os.path.join(out, "exp.json")}),
          ("load iaf (workbook)", 35, {"path": os.path.join(out, "exp.xlsx")}),
          ("load iaf (JSON)", 35, {"path": os.path.join(out, "exp.json")})]
    return s, kcn, protocol


def compute_kind(pid):
    return "compute %splot: %s (%d)" % ("combined " if pid >= 16 else "", pb.NAMES[pid], pid)


META_NAMES = {20: "OCR", 21: "OCR average", 22: "OCR FC", 23: "OCR FC average", 24: "PSR", 25: "PSR average",
              26: "PSR FC", 27: "PSR FC average", 28: "OCR over PSR", 29: "averages combined",
              30: "FC combined", 31: "FC averages combined"}


def meta_compute_kind(pid):
    return "meta: compute %splot: %s (%d)" % ("combined " if pid >= 28 else "", META_NAMES[pid], pid)


def meta_plot_settings(pid):
    """The engine's meta plots with pb's settings: error bars on the averages."""
    def single(p):
        s = pb.plot_settings()
        s["show_error_bar"] = p in (21, 23, 25, 27)
        return s
    if pid in META_COMBINED:
        top, bottom = META_COMBINED[pid]
        return 21, {"id": pid, "plot": {"top": single(top), "bottom": single(bottom)}}
    return 18, {"id": pid, "plot": single(pid)}


def meta_info():
    n = META_EXPERIMENTS
    return {"general_note": "20 days of the same protocol", "exp_labels": ["Day %d" % (e + 1) for e in range(n)],
            "replicates": [{"name": "Donor A", "experiments": [[1, 2, 3]] * n},
                           {"name": "Donor B", "experiments": [[5, 6, 7]] * n}]}


def meta_steps(iafs, out):
    s = {"meta load": [], "meta plots": [], "meta files": []}
    s["meta load"] += [("meta load iaf", 25, {"path": p}) for p in iafs]
    s["meta load"] += [("meta set info", 28, meta_info()), ("meta get info", 29, {}),
                       ("set meta ocr ui configs", 30, {"ui_configs": {"show_inflow_windows": True}}),
                       ("meta compute analysis", 32, {})]
    for pid in META_IDS:
        index, payload = meta_plot_settings(pid)
        s["meta plots"] += [("meta: set combined plot" if index == 21 else "meta: set plot", index, payload),
                            (meta_compute_kind(pid), index + 2, {"id": pid})]
    s["meta files"] += [
        ("meta: export plot as xlsx: averages combined", 24, {"id": 29, "path": os.path.join(out, "meta-plot-29.xlsx")}),
        ("meta export iaf", 27, {"index": 0, "path": os.path.join(out, "meta-exp-1.xlsx")}),
        ("export MAF (workbook, every plot sheet)", 38, {"path": os.path.join(out, "meta.xlsx"), "listing": MAF_LISTING}),
        ("export MAF (JSON)", 38, {"path": os.path.join(out, "meta.json")}),
        ("load maf (workbook)", 37, {"path": os.path.join(out, "meta.xlsx")}),
        ("load maf (JSON)", 37, {"path": os.path.join(out, "meta.json")})]
    # Emptied for the next session, which loads the experiments again.
    s["meta files"] += [("meta remove iaf", 26, {"index": 0})] * META_EXPERIMENTS
    return s


# ---------------------------------------------------------------- engine

class RawEngine:
    """One engine on pipes, spoken to in raw frames."""

    def __init__(self, path):
        self.proc = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)
        self.fd_in = self.proc.stdin.fileno()
        self.reader = os.fdopen(os.dup(self.proc.stdout.fileno()), "rb", buffering=1 << 20)

    def read(self):
        head = self.reader.read(2)
        line = self.reader.readline()
        if len(head) != 2 or not line.endswith(b"\n"):
            raise RuntimeError("the engine stopped answering (status %s)" % self.proc.poll())
        return int.from_bytes(head, "little"), line

    def request(self, index, payload):
        """Seconds from the write to the whole reply; fails on an error reply."""
        frame = index.to_bytes(2, "little") + payload + b"\n"
        if index in SILENT:
            t0 = time.perf_counter()
            os.write(self.fd_in, frame + PROBE)
            got, line = self.read()
            t = time.perf_counter() - t0
            if got != 1 or line != PROBE_LINE:
                raise RuntimeError("request %d failed: %s" % (index, line[:300]))
            return t, 0
        t0 = time.perf_counter()
        os.write(self.fd_in, frame)
        got, line = self.read()
        t = time.perf_counter() - t0
        # Get requests answer with the content alone; the others with "err" first.
        if got != index or (line.startswith(b'{"err":') and not line.startswith(OK_PREFIX)):
            raise RuntimeError("request %d failed: %s" % (index, line[:300]))
        return t, len(line)

    def ready(self):
        """Waits for the engine to answer a probe, so that its memory is
        the running engine's and not the starting process's."""
        os.write(self.fd_in, PROBE)
        if self.read() != (1, PROBE_LINE):
            raise RuntimeError("the engine did not answer the probe")

    def reset_peak(self):
        with open("/proc/%d/clear_refs" % self.proc.pid, "w") as f:
            f.write("5")

    def status_kib(self, key):
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith(key):
                    return int(line.split()[1])
        return 0

    def close(self):
        self.proc.stdin.close()
        self.reader.close()
        self.proc.stdout.close()
        if self.proc.wait() != 0:
            raise RuntimeError("the engine exited with status %d" % self.proc.returncode)


def encode_steps(phases):
    return {name: [(kind, index, json.dumps(p, ensure_ascii=False, separators=(",", ":")).encode())
                   for kind, index, p in steps] for name, steps in phases.items()}


def run_engine_sessions(engine_path, phases, sessions, samples, memory, replies):
    """The sessions one after the other in one engine, as the front end keeps
    its engine for the whole run of the application: the first session pays
    for the fresh process (first allocations, page faults), which shows in
    the p99 rather than the median."""
    eng = RawEngine(engine_path)
    try:
        eng.ready()
        for _ in range(sessions):
            for phase, steps in phases.items():
                eng.reset_peak()
                start = eng.status_kib("VmRSS:")
                for kind, index, payload in steps:
                    t, size = eng.request(index, payload)
                    samples.setdefault(kind, []).append(t)
                    replies[kind] = max(replies.get(kind, 0), size)
                memory.setdefault(phase, []).append((eng.status_kib("VmHWM:"), start))
    finally:
        eng.close()


def save_renders(engine_path, phases, path):
    """The engine's render of every plot of the session (its set-up and
    plots phases), for the reference to be checked against."""
    eng = RawEngine(engine_path)
    renders = {}
    for phase in list(phases)[:2]:
        for kind, index, payload in phases[phase]:
            if index in (20, 23):
                os.write(eng.fd_in, index.to_bytes(2, "little") + payload + b"\n")
                got, line = eng.read()
                renders[json.loads(payload)["id"]] = json.loads(line)["render"]
            else:
                eng.request(index, payload)
    eng.close()
    with open(path, "w") as f:
        json.dump(renders, f)


def save_meta_iafs(engine_path, files, conc, out):
    """The 20 analysis files the meta session pools, saved by the engine
    outside the timing."""
    eng = RawEngine(engine_path)
    paths = []
    for e, life in enumerate(files):
        info, lifetime_info, conc_info, plots, kcn, protocol = setup_requests(life, conc, meta_minutes(e))
        path = os.path.join(out, "iaf_%02d.xlsx" % e)
        for index, payload in [(2, info), (4, {}), (7, {"path": life}), (9, lifetime_info), (11, {}),
                               (13, {"path": conc}), (15, conc_info), (17, {}), (36, {"path": path})]:
            eng.request(index, json.dumps(payload).encode())
        paths.append(path)
    eng.close()
    return paths


# ----------------------------------------------------------------- figures

def quantiles(xs):
    """Median and 99th percentile (nearest rank) in microseconds."""
    xs = sorted(xs)
    n = len(xs)
    return xs[n // 2] * 1e6, xs[min(n - 1, max(0, -(-99 * n // 100) - 1))] * 1e6


def fmt_us(us):
    if us >= 1e6:
        return "%.2f s" % (us / 1e6)
    if us >= 1e4:
        return "%.1f ms" % (us / 1e3)
    if us >= 1e3:
        return "%.2f ms" % (us / 1e3)
    return "%.0f µs" % us


def fmt_size(n):
    if n == 0:
        return "-"
    if n >= 1 << 20:
        return "%.1f MiB" % (n / (1 << 20))
    if n >= 1 << 10:
        return "%.0f KiB" % (n / (1 << 10))
    return "%d B" % n


def table(engine, reference, replies, order):
    rows = ["| request | reply | n | engine median | engine p99 | reference median | reference p99 | reference / engine |",
            "|---|---|---|---|---|---|---|---|"]
    for kind in order:
        em, ep = quantiles(engine[kind])
        n = "%d" % len(engine[kind])
        if kind in reference:
            rm, rp = quantiles(reference[kind])
            n += " / %d" % len(reference[kind])
            ref = "%s | %s | %s" % (fmt_us(rm), fmt_us(rp), ("%.1f" if rm >= em else "%.2g") % (rm / em))
        else:
            ref = "- | - | -"
        rows.append("| %s | %s | %s | %s | %s | %s |" % (kind, fmt_size(replies[kind]), n, fmt_us(em), fmt_us(ep), ref))
    return rows


def memory_rows(engine_mem, ref_mem, phases):
    rows = ["| phase | engine peak | engine above start | reference peak | reference above start |",
            "|---|---|---|---|---|"]
    for phase in phases:
        e = engine_mem.get(phase, [])
        r = ref_mem.get(phase, [])
        def cells(ms):
            if not ms:
                return "- | -"
            peak = max(p for p, _ in ms)
            above = max(p - s for p, s in ms)
            return "%.1f MiB | %.1f MiB" % (peak / 1024, above / 1024)
        rows.append("| %s | %s | %s |" % (phase, cells(e), cells(r)))
    return rows


BEGIN = "<!-- session-bench figures: begin (rewritten by bench/session_bench.sh) -->"
END = "<!-- session-bench figures: end -->"


def rewrite_readme(path, lines):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    if BEGIN not in text or END not in text:
        raise SystemExit("%s has no figures markers" % path)
    head, rest = text.split(BEGIN, 1)
    _, tail = rest.split(END, 1)
    with open(path + ".tmp", "w", encoding="utf-8") as f:
        f.write(head + BEGIN + "\n" + "\n".join(lines) + "\n" + END + tail)
    os.replace(path + ".tmp", path)


def main():
    global MINUTES, META_EXPERIMENTS
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--engine", default=os.environ.get("QDP_ENGINE") or os.path.join(ROOT, "build", "bin", "qdp-engine"))
    ap.add_argument("--sessions", type=int, default=30, help="experiment sessions, one after the other in one engine")
    ap.add_argument("--meta-sessions", type=int, default=5)
    ap.add_argument("--ref-sessions", type=int, default=10, help="reference experiment sessions")
    ap.add_argument("--ref-meta-sessions", type=int, default=3)
    ap.add_argument("--ref-workbook-sessions", type=int, default=2,
                    help="reference sessions that also write and read the workbooks with openpyxl")
    ap.add_argument("--minutes", type=int, default=MINUTES, help="length of the experiment (one sample a minute)")
    ap.add_argument("--experiments", type=int, default=META_EXPERIMENTS, help="experiments of the meta analysis")
    ap.add_argument("--max-difference", type=float,
                    help="fail when a line of the reference's plots is further than this from the engine's "
                         "(relative to the line's scale)")
    ap.add_argument("--readme", help="rewrite the figures between the markers of this file")
    ap.add_argument("--keep", action="store_true", help="keep the scratch folder")
    args = ap.parse_args()
    MINUTES, META_EXPERIMENTS = args.minutes, args.experiments

    work = tempfile.mkdtemp(prefix="qdp-session-bench-")
    try:
        return run(args, work)
    finally:
        if args.keep:
            print("scratch folder:", work)
        else:
            shutil.rmtree(work, ignore_errors=True)


def run(args, work):
    files, conc = generate(work)
    out = os.path.join(work, "out")
    os.makedirs(out)
    iafs = save_meta_iafs(args.engine, files, conc, out)
    load_before = open("/proc/loadavg").read().split()[:3]
    started = time.time()

    exp, kcn, protocol = experiment_steps(files[0], conc, out)
    meta = meta_steps(iafs, out)
    engine_samples, engine_mem, replies = {}, {}, {}
    enc_exp, enc_meta = encode_steps(exp), encode_steps(meta)
    run_engine_sessions(args.engine, enc_exp, args.sessions, engine_samples, engine_mem, replies)
    run_engine_sessions(args.engine, enc_meta, args.meta_sessions, engine_samples, engine_mem, replies)
    engine_secs = time.time() - started
    renders = os.path.join(work, "renders.json")
    save_renders(args.engine, enc_exp, renders)
    meta_renders = os.path.join(work, "meta_renders.json")
    save_renders(args.engine, enc_meta, meta_renders)

    # The reference in a process of its own, so that its memory is its own.
    plan = os.path.join(work, "plan.json")
    with open(plan, "w") as f:
        json.dump({"experiment": exp, "meta": meta, "kcn": kcn, "protocol": protocol, "files": files, "conc": conc,
                   "iafs": iafs, "renders": renders, "meta_renders": meta_renders, "out": os.path.join(work, "ref"), "sessions": args.ref_sessions,
                   "meta_sessions": args.ref_meta_sessions, "workbook_sessions": args.ref_workbook_sessions,
                   "meta_minutes": [meta_minutes(e) for e in range(META_EXPERIMENTS)]}, f)
    os.makedirs(os.path.join(work, "ref"))
    result = os.path.join(work, "reference.json")
    t0 = time.time()
    subprocess.run([sys.executable, os.path.join(HERE, "session_reference.py"), plan, result], check=True)
    ref_secs = time.time() - t0
    with open(result) as f:
        ref = json.load(f)
    load_after = open("/proc/loadavg").read().split()[:3]

    order = []
    for phases in (exp, meta):
        for steps in phases.values():
            for kind, _, _ in steps:
                if kind not in order:
                    order.append(kind)
    lines = ["Run of %s on %s (%d cores), %s: engine %s; load average (1, 5, 15 min) %s at the start, %s at "
             "the end. Engine: %d experiment and %d meta sessions (%.0f s); reference: %d and %d (%d and %d with "
             "the workbooks; %.0f s). Reply: the engine's largest reply (\"-\" for a set request, which "
             "answers nothing); n: the number of samples (engine / reference)." % (
                 datetime.date.today().isoformat(), os.uname().nodename, os.cpu_count(),
                 "8 x %d one-minute samples, %d collections" % (MINUTES, MINUTES // CONC_STEP + 1),
                 os.path.relpath(args.engine, ROOT) if args.engine.startswith(ROOT) else args.engine,
                 " ".join(load_before), " ".join(load_after), args.sessions, args.meta_sessions, engine_secs,
                 args.ref_sessions, args.ref_meta_sessions, min(args.ref_workbook_sessions, args.ref_sessions),
                 min(args.ref_workbook_sessions, args.ref_meta_sessions), ref_secs), ""]
    lines += table(engine_samples, ref["samples"], replies, order)
    check = ref["check"]
    lines += ["", "The reference's %d plots of the experiment against the engine's renders: lines, error bars, bars "
              "and limits within %.1e of each line's scale; %s." % (
                  check["plots"], check["worst"],
                  "tables, bar labels, times, protocol lines and headers equal" if not check["problems"] else
                  "of times, protocol lines, headers, table cells and bar labels, %d differ: %s" % (
                      len(check["problems"]), "; ".join(check["problems"][:4]))),
              "", "The reference's %d meta plots: lines and error bars within %.1e of each line's scale." % (
                  check["meta_plots"], check["meta_worst"])]
    lines += ["", "Peak resident memory per phase (VmHWM, reset at the start of the phase; the largest over the "
              "sessions), and its rise above the resident memory at the start of the phase:", ""]
    lines += memory_rows(engine_mem, ref["memory"], list(exp) + list(meta))
    print("\n".join(lines))
    if args.readme:
        rewrite_readme(args.readme, lines)
        print("figures written into", args.readme)
    if args.max_difference is not None and not max(check["worst"], check["meta_worst"]) <= args.max_difference:
        print("the reference's plots differ from the engine's by more than %g" % args.max_difference)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
