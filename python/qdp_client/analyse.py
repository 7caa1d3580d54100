"""qdp-analyse: from recordings to results in one command.

    qdp-analyse EXPERIMENT.toml [LIFETIME.csv] [--concentration CONC.csv] --out DIR
    qdp-analyse --batch FOLDER --out DIR [--jobs N]
    qdp-analyse --meta META.toml --out DIR

An experiment description (TOML, see the README) holds what the front end
would have typed. The command checks it, loads the recordings, computes the
analyses and every plot the data allow, saves the individual analysis file
as a workbook and as JSON, draws the previews, writes the HTML report and
the diagnostics into DIR, and prints a summary (the steady-state tables of
the average plots, the findings of the diagnostics, where the files are).

--batch runs every experiment description (*.toml) of a folder, each in a
process of its own with its own engine, into DIR/NAME/, and writes
DIR/index.html with every report and a table of what failed and why; one
failing experiment never stops the others. --meta pools the experiments a
meta description lists (analysis files, or experiment descriptions that it
analyses first) into a meta analysis with its file, previews and report.

Exit status: 0 when everything was computed, 1 when a description is wrong
or an analysis or a plot failed (the message names the key it concerns), 2
for a wrong command line.
"""

from __future__ import annotations

import argparse
import copy
import dataclasses
import html
import json
import multiprocessing
import multiprocessing.connection
import os
import shutil
import subprocess
import sys
import textwrap
import time
import traceback
from dataclasses import dataclass, field
from typing import Any, Callable, Sequence

from . import captions, cli
from . import report as report_page
from .description import (CLOCK_HELP, ExperimentDescription, MetaDescription, clock_shift, explained,
                          is_meta_description, load_experiment, plot_settings, read_experiment, read_meta)
from .engine import Engine, find_engine
from .errors import AnalysisError, DescriptionError, EngineError, EngineNotFound
from .plots import EXPERIMENT_PLOTS, FAMILIES, META_PLOTS, PlotID, is_combined, table_text
from .workers import process_context

__all__ = ["Outcome", "Progress", "analyse_batch", "analyse_experiment", "analyse_meta", "main", "output_folders",
           "plot_records", "run_many"]

def find_diagnose(engine_path: str) -> str | None:
    """qdp-diagnose beside the engine, else on the search path; None when
    neither has it."""
    beside = os.path.join(os.path.dirname(os.path.abspath(engine_path)), "qdp-diagnose")
    if os.path.isfile(beside) and os.access(beside, os.X_OK):
        return beside
    return shutil.which("qdp-diagnose")


class _Timer:
    """Seconds spent per phase."""

    def __init__(self):
        self.phases = {}

    def phase(self, name):
        timer = self

        class _Phase:
            def __enter__(self):
                self.start = time.monotonic()

            def __exit__(self, *exc):
                timer.phases[name] = timer.phases.get(name, 0.0) + time.monotonic() - self.start
                return False
        return _Phase()


@dataclass
class Outcome:
    """What an analysis run gave; result.json holds to_json().

    kind: "experiment" or "meta"; ok: everything was computed; error: what
    stopped the run (the key it concerns first); problems: those of a
    description that cannot be used; plot_failures: the plots that failed;
    notes: remarks on the description; files: label -> path(s) written;
    timings: seconds per phase; summary: the text of summary.txt; plots:
    the number of plots computed; engine: the engine that ran."""

    kind: str
    name: str
    description: str
    folder: str
    ok: bool = False
    error: str = ""
    problems: list[str] = field(default_factory=list)
    plot_failures: list[str] = field(default_factory=list)
    notes: list[str] = field(default_factory=list)
    title: str = ""
    files: dict[str, str] = field(default_factory=dict)
    timings: dict[str, float] = field(default_factory=dict)
    seconds: float = 0.0
    summary: str = ""
    plots: int = 0
    engine: str = ""
    tables: list[dict[str, Any]] = field(default_factory=list)
    traceback: str = ""

    def to_json(self) -> dict[str, Any]:
        out = dataclasses.asdict(self)
        if not out["traceback"]:
            del out["traceback"]
        return out

    @property
    def reason(self) -> str:
        """Why the run failed, one problem or failure a line."""
        if self.problems:
            return "\n".join(self.problems)
        if self.error:
            return self.error
        return "\n".join(self.plot_failures)


@dataclass
class _Pages:
    """What the summary and the report show of a run whose files are saved."""

    plots: list[report_page.Plot]
    lines: list[str]            # the summary's lines under its heading
    heading: str                # the report's heading
    summary_heading: str
    facts: list[tuple[str, Any]]
    notes: list[tuple[str, str]]
    source: str                 # the analysis file the report is of
    findings: list[tuple[str, str]]
    diagnostics_note: str


# ----------------------------------------------------------------------------
# Text for people

def _plot_name(plot_id: PlotID) -> str:
    return "%s (plot %d)" % (FAMILIES[plot_id].title, plot_id)


# ----------------------------------------------------------------------------
# Diagnostics

def run_diagnostics(engine_path: str, files: Sequence[str],
                    folder: str) -> tuple[list[tuple[str, str]], str, list[str]]:
    """Runs qdp-diagnose on the files; writes diagnostics.txt and .json into
    the folder. Returns (findings as (file, text) pairs, a note when the
    command could not run or read a file, the files written)."""
    diagnose = find_diagnose(engine_path)
    if diagnose is None:
        return [], "qdp-diagnose was not found beside the engine nor on the search path", []
    text_path = os.path.join(folder, "diagnostics.txt")
    json_path = os.path.join(folder, "diagnostics.json")
    plain = subprocess.run([diagnose, *files], capture_output=True, text=True)
    machine = subprocess.run([diagnose, "--json", *files], capture_output=True, text=True)
    with open(text_path, "w", encoding="utf-8") as f:
        f.write(plain.stdout)
        if plain.stderr:
            f.write("\n" + plain.stderr)
    reports = []
    for line in machine.stdout.splitlines():
        try:
            reports.append(json.loads(line))
        except ValueError:
            pass
    with open(json_path, "w", encoding="utf-8") as f:
        json.dump({"files": reports, "error": machine.stderr.strip()}, f, ensure_ascii=False, indent=1)
    # The same finding in several files (a recording and the analysis file
    # made from it) or pooled experiments is told once, naming them all.
    where_by_text = {}
    for rep in reports:
        for section in rep.get("sections") or []:
            for finding in section.get("findings") or []:
                where = os.path.basename(rep.get("file", ""))
                if finding.get("experiment") is not None:
                    where += " experiment %d" % (finding["experiment"] + 1)
                places = where_by_text.setdefault(finding.get("text", ""), [])
                if where not in places:
                    places.append(where)
    findings = [(", ".join(places), text) for text, places in where_by_text.items()]
    note = machine.stderr.strip() if machine.returncode != 0 else ""
    return findings, note, [text_path, json_path]


# ----------------------------------------------------------------------------
# Plots

def _compute_plots(engine, ids, settings_of, explain, skip):
    """Sets and computes each plot; returns report Plots. settings_of(id) is
    the record to set, explain(text, id, half) puts the key in front of an
    engine message, skip(id) says why a plot is left out (or "")."""
    plots = []
    for plot_id in ids:
        why = skip(plot_id)
        if why:
            plots.append(report_page.Plot(plot_id, note=why))
            continue
        record = settings_of(plot_id)
        try:
            if is_combined(plot_id):
                engine.set_combined_plot(plot_id, record)
                render = engine.compute_combined_plot(plot_id)
            else:
                engine.set_plot(plot_id, record)
                render = engine.compute_plot(plot_id)
            plots.append(report_page.Plot(plot_id, render=render))
        except EngineError as e:
            plots.append(report_page.Plot(plot_id, error=explain(e.text, plot_id)))
    return plots


def add_tables(engine: Engine, plots: Sequence[report_page.Plot], records: dict[PlotID, dict[str, Any]],
               labels: Sequence[str] | None = None) -> None:
    """The tables of every average plot drawn, as numbers (plot.tables):
    its steady states and windows over channels, from its channel plot
    computed with the same settings (the engine's analysis files are saved
    before, so these renders change nothing in them), and, for a meta
    analysis (`labels` of its experiments), the same over experiments."""
    try:
        from . import tables  # scipy: only where statistics are computed
    except ImportError as e:
        for plot in plots:
            if plot.render is not None and FAMILIES[plot.id].windows:
                plot.table_note = "no tables as numbers: scipy is missing (%s)" % e
        return
    for plot in plots:
        family = FAMILIES[plot.id]
        if plot.render is None or not family.windows or family.channel_plot is None:
            continue
        record = copy.deepcopy(records[plot.id])
        record["custom_ave_pts"] = None
        record["filtered"] = []
        try:
            engine.set_plot(family.channel_plot, record)
            channels = engine.compute_plot(family.channel_plot)
        except EngineError as e:
            plot.table_note = "no tables as numbers: the channel plot failed: %s" % e.text
            continue
        windows = (records[plot.id].get("custom_ave_pts") or {}).get("windows") or []
        found = tables.average_plot_tables(plot.id, plot.render, channels, windows)
        if labels:
            found += [t for t in (tables.experiment_table(t, labels) for t in found) if t is not None]
        plot.tables = found


def _listing(plots, meta):
    """The export listing: a data sheet for every plot computed."""
    out = {}
    for p in plots:
        if p.render is not None:
            name = p.id.name.lower()
            out[(name[len("meta_"):] if meta else name) + "_plot"] = True
    return out


def _draw(plots: list[report_page.Plot], folder: str, jobs: int | None, formats: Sequence[str]) -> tuple[str, int]:
    from . import preview  # the pictures need matplotlib; nothing else here does

    previews = os.path.join(folder, "previews")
    os.makedirs(previews, exist_ok=True)
    drawn = [p for p in plots if p.render is not None]
    tasks = [(p.render, os.path.join(previews, FAMILIES[p.id].slug), formats, True, p.marks) for p in drawn]
    for plot, pictures in zip(drawn, preview.draw_many(tasks, jobs)):
        plot.pictures = pictures
    return previews, sum(len(pic.paths) for p in drawn for pic in p.pictures)


def _wrapped(text: str) -> list[str]:
    return textwrap.wrap(text, 110, initial_indent="  ", subsequent_indent="  ")


def _mark_plots(engine: Engine, plots: list[report_page.Plot], meta: bool) -> list[tuple[str, str]]:
    """Marks the points of the plots that are not measurements (padding of
    the meta alignment, filled concentrations); a computation note when
    they cannot be told."""
    from .marks import mark_plots

    problem = mark_plots(engine, plots, meta)
    return [("marks on readings that are not measurements", problem)] if problem else []


def _summary(outcome: Outcome, pages: _Pages) -> str:
    plots = pages.plots
    out = ["== %s" % pages.summary_heading]
    out += pages.lines
    failed = [p for p in plots if p.error]
    drawn = [p for p in plots if p.render is not None]
    left_out = [p for p in plots if p.note]
    out.append("plots: %d computed%s%s" % (len(drawn), ", %d failed" % len(failed) if failed else "",
                                           ", %d left out" % len(left_out) if left_out else ""))
    if left_out:
        out.append("  %s" % left_out[0].note)
    for p in failed:
        out.append("  failed: %s: %s" % (_plot_name(p.id), p.error))
    for p in plots:
        if p.render is None or not FAMILIES[p.id].windows:
            continue
        custom = (p.render.get("custom_ave_pts_render") or {}).get("ss_table") or {}
        for kind, table, heading in (("steady_state", p.render.get("ss_table") or {}, "steady states"),
                                     ("windows", custom, "time windows")):
            if not table.get("headers"):
                continue
            if kind == "steady_state":
                out.append("")
            ours = {t.unit: t for t in p.tables if t.kind == kind}
            out.append("%s: %s" % (_plot_name(p.id), heading))
            out += table_text(table, "  ", header_limit=24)
            counts = ours["channel"].group_counts() if "channel" in ours else None
            out += _wrapped(captions.table_caption(table, kind, counts=counts))
            if "experiment" in ours:
                x = ours["experiment"]
                out.append("%s: %s over experiments" % (_plot_name(p.id), heading))
                out += table_text(x.cells(), "  ", header_limit=24)
                out += _wrapped(captions.table_caption(table, kind, "experiment", x.group_counts(),
                                                       [x.test_paired, x.test_two_groups]))
        if p.table_note:
            out.append("  %s" % p.table_note)
    out.append("")
    findings = pages.findings
    if pages.diagnostics_note:
        out.append("diagnostics: %s" % pages.diagnostics_note)
    out.append("diagnostics: %s" % ("no findings" if not findings else
                                    "%d finding%s" % (len(findings), "" if len(findings) == 1 else "s")))
    for name, text in findings[:10]:
        out.append("  %s: %s" % (name, text))
    if len(findings) > 10:
        out.append("  ... %d more in diagnostics.txt" % (len(findings) - 10))
    out.append("files:")
    width = max(len(k) for k in outcome.files) if outcome.files else 0
    for label, path in outcome.files.items():
        out.append("  %s  %s" % (label.ljust(width), path))
    return "\n".join(out) + "\n"


def _finish(outcome: Outcome, pages: _Pages, pictures: bool | Sequence[str], jobs: int | None,
            timer: _Timer) -> None:
    """Pictures, report page and summary of an analysis whose files are saved."""
    folder = outcome.folder
    plots = pages.plots
    if pictures:
        with timer.phase("pictures"):
            formats = report_page.FORMATS if pictures is True else tuple(pictures)
            previews, count = _draw(plots, folder, jobs, formats)
        outcome.files["previews"] = "%s (%d pictures)" % (previews, count)
    with timer.phase("report"):
        summary_path = os.path.join(folder, "summary.txt")
        links = [("Summary", summary_path)]
        if os.path.exists(os.path.join(folder, "diagnostics.txt")):
            links.append(("Diagnostics", os.path.join(folder, "diagnostics.txt")))
        facts = pages.facts
        findings = pages.findings
        if findings:
            facts = facts + [("Diagnostics", "%d finding%s: %s" % (len(findings), "" if len(findings) == 1 else "s",
                                                                   "; ".join(t for _, t in findings[:3])))]
        os.makedirs(os.path.join(folder, "report"), exist_ok=True)
        page = report_page.write_page(os.path.join(folder, "report"), pages.source, pages.heading, facts,
                                      pages.notes, plots, links)
        outcome.files["report"] = page
        outcome.files["summary"] = summary_path
        outcome.plots = sum(1 for p in plots if p.render is not None)
        outcome.plot_failures = [p.error for p in plots if p.error]
        outcome.tables = [t.to_json() for p in plots for t in p.tables]
        outcome.summary = _summary(outcome, pages)
        with open(summary_path, "w", encoding="utf-8") as f:
            f.write(outcome.summary)
    outcome.ok = not outcome.plot_failures


def plot_records(desc: ExperimentDescription | MetaDescription, protocols: dict[str, Any] | None,
                 ids: Sequence[PlotID]) -> dict[PlotID, dict[str, Any]]:
    """The settings to set for each plot of a run: the description's
    settings over the defaults, and the collection times moved onto the
    protocol's clock (the description's clock and lag) when `protocols`
    (the engine's, of the experiment whose protocol the plots draw) is
    given, None where there are no collection times."""
    shifts = clock_shift(protocols, desc.clock, desc.lag) if protocols is not None else None
    return {plot_id: plot_settings(desc, plot_id, shifts) for plot_id in ids}


def _run(started: float, timer: _Timer, outcome: Outcome, folder: str, body: Callable[[], None]) -> None:
    """Runs an analysis, turning what stops it into outcome.error, and
    writes result.json."""
    try:
        body()
    except AnalysisError as e:
        outcome.error = str(e)
    except EngineNotFound as e:
        outcome.error = str(e)
    except EngineError as e:  # the engine stopped answering
        outcome.error = "the engine failed: %s" % e.text
    except OSError as e:
        outcome.error = "%s: %s" % (getattr(e, "filename", None) or "a file", e.strerror or e)
    finally:
        outcome.timings = {k: round(v, 3) for k, v in timer.phases.items()}
        outcome.seconds = round(time.monotonic() - started, 3)
        if os.path.isdir(folder):
            _write_result(outcome)


def _description_problems(outcome: Outcome, e: DescriptionError) -> None:
    outcome.problems = ["%s: %s" % p for p in e.problems]
    outcome.error = "the description has %d problem%s" % (len(e.problems), "" if len(e.problems) == 1 else "s")


# ----------------------------------------------------------------------------
# One experiment

def analyse_experiment(description: str, folder: str, lifetime: str | None = None,
                       concentration: str | None = None,
                       engine_path: str | None = None, pictures: bool | Sequence[str] = True,
                       jobs: int | None = None) -> Outcome:
    """Analyses one experiment description into folder (pictures: True for
    the previews in PNG and SVG, a tuple of formats, or False for none).
    Returns the outcome; a description that cannot be used gives ok False
    with its problems, an analysis that fails ok False with the error."""
    started = time.monotonic()
    timer = _Timer()
    name = os.path.splitext(os.path.basename(description))[0]
    outcome = Outcome("experiment", name, os.path.abspath(description), os.path.abspath(folder))

    def body() -> None:
        try:
            desc = read_experiment(description, lifetime, concentration)
        except DescriptionError as e:
            _description_problems(outcome, e)
            return
        outcome.title = desc.title
        os.makedirs(folder, exist_ok=True)
        outcome.engine = find_engine(engine_path)
        _run_experiment(desc, outcome, pictures, jobs, timer)

    _run(started, timer, outcome, folder, body)
    return outcome


def _write_result(outcome: Outcome) -> None:
    with open(os.path.join(outcome.folder, "result.json"), "w", encoding="utf-8") as f:
        json.dump(outcome.to_json(), f, ensure_ascii=False, indent=1)


def _run_experiment(desc: ExperimentDescription, outcome: Outcome, pictures: bool | Sequence[str],
                    jobs: int | None, timer: _Timer) -> None:
    folder = outcome.folder
    files = outcome.files
    with timer.phase("engine"), Engine(outcome.engine) as engine:
        loaded = load_experiment(engine, desc)
        notes = [("experiment information", ""), ("OCR analysis", "")]
        if desc.concentration:
            notes.append(("PSR analysis", ""))
        records = plot_records(desc, loaded.protocols if desc.concentration else None, EXPERIMENT_PLOTS)
        plots = _compute_plots(
            engine, EXPERIMENT_PLOTS, records.__getitem__,
            lambda text, plot_id: desc.explain(text, plot=plot_id),
            lambda plot_id: ("Left out: the description gives no concentration file."
                             if FAMILIES[plot_id].data != "ocr" and not desc.concentration else ""))
        if pictures:
            notes += _mark_plots(engine, plots, meta=False)
        with timer.phase("save"):
            xlsx = os.path.join(folder, desc.name + ".xlsx")
            json_path = os.path.join(folder, desc.name + ".json")
            explained(lambda: engine.export_iaf(xlsx, _listing(plots, meta=False)),
                     lambda t: "saving %s: %s" % (xlsx, t))
            explained(lambda: engine.export_iaf(json_path), lambda t: "saving %s: %s" % (json_path, t))
        files["analysis file"] = "%s, %s" % (xlsx, json_path)
        with timer.phase("tables"):
            add_tables(engine, plots, records)
    timer.phases["engine"] -= timer.phases.get("save", 0.0) + timer.phases.get("tables", 0.0)

    with timer.phase("diagnostics"):
        recordings = [desc.lifetime] + ([desc.concentration] if desc.concentration else [])
        findings, diag_note, written = run_diagnostics(outcome.engine, recordings + [xlsx], folder)
    if written:
        files["diagnostics"] = ", ".join(written)

    info = loaded.info
    lengths = [len(ch) for ch in loaded.channels or [] if ch]
    lines = ["description:     %s" % desc.path,
             "lifetime export: %s (%d channels, %d points)" % (desc.lifetime, len(lengths), max(lengths, default=0))]
    facts = [("Title", desc.title or info.get("title")), ("Date", info.get("date")), ("Purpose", info.get("purpose")),
             ("Note", info.get("general_note")), ("Description", desc.path), ("Lifetime export", desc.lifetime)]
    if desc.concentration:
        times = (loaded.concentration or {}).get("times") or []
        front = clock_shift(loaded.protocols, desc.clock, desc.lag)["front"]
        clock = ("collection times on the %s's clock%s: concentration and PSR plots shifted by %d min" % (
            desc.clock, " with a lag of %d min" % desc.lag if desc.lag else "", front)
                 if front else "collection times on the protocol's clock: no shift")
        lines.append("concentration:   %s (%d collection times); %s" % (desc.concentration, len(times), clock))
        facts += [("Concentration file", desc.concentration), ("Clock", clock)]
    else:
        lines.append("concentration:   none: the concentration, PSR and combined plots are left out")
        facts.append(("Concentration file", "none: the concentration, PSR and combined plots are left out"))
    for where, text in desc.notes:
        lines.append("note: %s: %s" % (where, text))
        facts.append(("Note on %s" % where.split(" ")[0], text))
    outcome.notes = ["%s: %s" % n for n in desc.notes]
    heading = "%s (%s)%s" % (desc.name, desc.file_name, ": " + desc.title if desc.title else "")
    _finish(outcome, _Pages(plots, lines, desc.title or desc.name, heading, facts, notes, xlsx, findings, diag_note),
            pictures, jobs, timer)


# ----------------------------------------------------------------------------
# Many experiments, each in a process of its own

def _child(conn: Any, worker: Callable[..., Any], args: Sequence[Any]) -> None:
    try:
        result = worker(*args)
    except BaseException as e:  # anything at all: the parent reports it, the others go on
        result = {"ok": False, "error": "%s: %s" % (type(e).__name__, e), "traceback": traceback.format_exc()}
    try:
        conn.send(result)
    finally:
        conn.close()


def _experiment_worker(path: str, folder: str, engine_path: str, pictures: bool | Sequence[str]) -> Outcome:
    return analyse_experiment(path, folder, engine_path=engine_path, pictures=pictures, jobs=1)


class Progress:
    """One line redrawn in place on a terminal, else a line per finished
    experiment."""

    def __init__(self, total: int, stream: Any):
        self.total = total
        self.stream = stream
        self.tty = stream.isatty()
        self.done = self.failed = 0

    def update(self, running: Sequence[str], finished: Outcome | None = None) -> None:
        if finished is not None:
            self.done += 1
            self.failed += not finished.ok
        if self.tty:
            width = shutil.get_terminal_size((80, 20)).columns
            filled = int(30 * self.done / max(self.total, 1))
            line = "[%s%s] %d/%d done, %d failed%s" % (
                "#" * filled, "-" * (30 - filled), self.done, self.total, self.failed,
                "; running " + ", ".join(running) if running else "")
            self.stream.write("\r" + line[:width - 1].ljust(width - 1))
            if self.done == self.total:
                self.stream.write("\n")
            self.stream.flush()
        elif finished is not None:
            self.stream.write("[%d/%d] %s: %s (%.1f s)\n" % (
                self.done, self.total, finished.name, "ok" if finished.ok else
                "failed: " + finished.reason.splitlines()[0], finished.seconds))
            self.stream.flush()


def run_many(jobs_list: Sequence[tuple[str, str, Sequence[Any]]], jobs: int | None,
             worker: Callable[..., Any] = _experiment_worker, progress: Progress | None = None) -> list[Outcome]:
    """Runs worker(*args) for each (name, folder, args) of jobs_list, at most
    `jobs` at a time, each in a process of its own. The worker returns an
    Outcome or a dict of its fields; it must be a function of a module (the
    process imports it). A worker that raises, or a process that dies, gives
    a failed outcome for its own experiment only. Returns the outcomes in
    the order given."""
    context = process_context()
    pending = list(enumerate(jobs_list))
    running = {}  # sentinel -> (position, name, folder, process, connection)
    results = [None] * len(jobs_list)
    jobs = max(1, jobs or os.cpu_count() or 1)
    while pending or running:
        while pending and len(running) < jobs:
            position, (name, folder, args) = pending.pop(0)
            receive, send = context.Pipe(duplex=False)
            process = context.Process(target=_child, args=(send, worker, args), daemon=True)
            process.start()
            send.close()
            running[process.sentinel] = (position, name, folder, process, receive)
        if progress:
            progress.update([r[1] for r in running.values()])
        ready = multiprocessing.connection.wait(list(running))
        for sentinel in ready:
            position, name, folder, process, receive = running.pop(sentinel)
            result = None
            try:
                if receive.poll():
                    result = receive.recv()
            except (EOFError, OSError):
                result = None
            process.join()
            if isinstance(result, Outcome):
                result = result.to_json()
            if not isinstance(result, dict):
                code = process.exitcode
                result = {"ok": False, "error": "the analysis process ended without a result (%s)" % (
                    "killed by signal %d" % -code if code and code < 0 else "exit status %s" % code)}
            fields = {f.name for f in dataclasses.fields(Outcome)}
            given = {k: v for k, v in result.items() if k in fields}
            given.update(name=name, folder=folder)
            given.setdefault("kind", "experiment")
            given.setdefault("description", "")
            results[position] = Outcome(**given)
            receive.close()
            if progress:
                progress.update([r[1] for r in running.values()], results[position])
    return results


def batch_descriptions(folder: str, recursive: bool = False) -> tuple[list[str], list[str]]:
    """The experiment descriptions of a folder, and the meta descriptions
    found there (left alone)."""
    found = []
    if recursive:
        for root, dirs, names in os.walk(folder):
            dirs.sort()
            found += [os.path.join(root, n) for n in sorted(names) if n.endswith(".toml")]
    else:
        found = [os.path.join(folder, n) for n in sorted(os.listdir(folder)) if n.endswith(".toml")]
    found = [p for p in found if os.path.isfile(p)]
    metas = [p for p in found if is_meta_description(p)]
    return [p for p in found if p not in metas], metas


def output_folders(paths: Sequence[str], base: str, out: str) -> list[tuple[str, str]]:
    """A (name, output folder) per description: its name, or its path below
    the batch folder with "__" between folders when names repeat."""
    stems = [os.path.splitext(os.path.basename(p))[0] for p in paths]
    out_dirs = []
    for p, stem in zip(paths, stems):
        if stems.count(stem) > 1:
            rel = os.path.splitext(os.path.relpath(p, base))[0]
            stem = rel.replace(os.sep, "__")
        out_dirs.append((stem, os.path.join(out, stem)))
    return out_dirs


def write_index(out: str, outcomes: Sequence[Outcome], title: str, skipped: Sequence[str] = ()) -> str:
    """DIR/index.html: every experiment with its report, and what failed."""
    ok = sum(1 for o in outcomes if o.ok)
    rows = []
    for o in outcomes:
        report = o.files.get("report")
        name = html.escape(o.name)
        if report and os.path.exists(report):
            name = '<a href="%s">%s</a>' % (html.escape(os.path.relpath(report, out).replace(os.sep, "/")), name)
        status = '<span class="ok">ok</span>' if o.ok else '<span class="failed">failed</span>'
        reason = html.escape(o.reason).replace("\n", "<br>") if not o.ok else \
            html.escape("; ".join(o.notes))
        summary = o.files.get("summary")
        link = ('<a href="%s">summary</a>' % html.escape(os.path.relpath(summary, out).replace(os.sep, "/"))
                if summary and os.path.exists(summary) else "")
        rows.append("<tr><td>%s</td><td>%s</td><td>%s</td><td>%d</td><td>%.1f s</td><td>%s</td><td>%s</td></tr>" % (
            name, html.escape(o.title), status, o.plots, o.seconds, link, reason))
    skipped_html = "".join("<li>%s: a meta analysis description, not an experiment (run it with --meta)</li>"
                           % html.escape(os.path.basename(p)) for p in skipped)
    page = """<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>%(title)s</title>
<style>
body { font-family: sans-serif; margin: 1.5em auto; max-width: 1200px; padding: 0 1em; color: #222; }
table { border-collapse: collapse; font-size: 0.9em; } th, td { border: 1px solid #ccc; padding: 0.3em 0.6em; vertical-align: top; }
th { background: #eee; } .ok { color: #060; } .failed { color: #a00; font-weight: bold; }
</style></head><body>
<h1>%(title)s</h1>
<p>%(count)d experiment%(s)s: %(ok)d ok, %(failed)d failed.</p>
<table><tr><th>Experiment</th><th>Title</th><th>Result</th><th>Plots</th><th>Time</th><th>Summary</th><th>Why it failed</th></tr>
%(rows)s
</table>
%(skipped)s
</body></html>
""" % {"title": html.escape(title), "count": len(outcomes), "s": "" if len(outcomes) == 1 else "s", "ok": ok,
       "failed": len(outcomes) - ok, "rows": "\n".join(rows),
       "skipped": "<p>Left alone:</p><ul>%s</ul>" % skipped_html if skipped_html else ""}
    path = os.path.join(out, "index.html")
    with open(path, "w", encoding="utf-8") as f:
        f.write(page)
    return path


def analyse_batch(folder: str, out: str, jobs: int | None = None, engine_path: str | None = None,
                  pictures: bool | Sequence[str] = True, recursive: bool = False, stream: Any = None,
                  worker: Callable[..., Any] = _experiment_worker) -> tuple[list[Outcome], list[str], str]:
    """Runs every experiment description of a folder; returns the outcomes,
    the meta descriptions left alone and the index page."""
    stream = stream or sys.stdout
    paths, metas = batch_descriptions(folder, recursive)
    os.makedirs(out, exist_ok=True)
    engine_path = find_engine(engine_path)
    work = [(name, sub, (path, sub, engine_path, pictures))
            for path, (name, sub) in zip(paths, output_folders(paths, folder, out))]
    outcomes = run_many(work, jobs, worker, Progress(len(work), stream) if work else None)
    for o, path in zip(outcomes, paths):
        o.description = o.description or os.path.abspath(path)
    index = write_index(out, outcomes, "Batch of %s" % os.path.abspath(folder), metas)
    return outcomes, metas, index


# ----------------------------------------------------------------------------
# Meta analysis

def analyse_meta(description: str, folder: str, engine_path: str | None = None,
                 pictures: bool | Sequence[str] = True, jobs: int | None = None,
                 stream: Any = None) -> tuple[Outcome, list[Outcome]]:
    """Pools the experiments of a meta description. Experiments given as
    descriptions are analysed first, in parallel, into folder/experiments.
    Returns the outcome of the meta analysis and those of the experiments."""
    started = time.monotonic()
    timer = _Timer()
    name = os.path.splitext(os.path.basename(description))[0]
    outcome = Outcome("meta", name, os.path.abspath(description), os.path.abspath(folder))
    experiments: list[Outcome] = []

    def body() -> None:
        try:
            desc = read_meta(description)
        except DescriptionError as e:
            _description_problems(outcome, e)
            return
        os.makedirs(folder, exist_ok=True)
        outcome.engine = find_engine(engine_path)
        iafs = [e.get("iaf") for e in desc.experiments]
        todo = [(i, e["description"]) for i, e in enumerate(desc.experiments) if "description" in e]
        if todo:
            paths = [p for _, p in todo]
            sub = os.path.join(folder, "experiments")
            work = [(n, d, (p, d, outcome.engine, pictures))
                    for p, (n, d) in zip(paths, output_folders(paths, folder, sub))]
            with timer.phase("experiments"):
                experiments[:] = run_many(work, jobs, _experiment_worker, Progress(len(work), stream or sys.stdout))
            failed = []
            for (i, path), o in zip(todo, experiments):
                if not o.ok or not o.files.get("analysis file"):
                    failed.append("%s: %s: %s" % (desc.where(("experiments", i, "description")), path,
                                                  o.reason.replace("\n", "\n    ")))
                iafs[i] = os.path.join(o.folder, o.name + ".xlsx")
            if experiments:
                write_index(sub, experiments, "Experiments of %s" % desc.file_name)
            if failed:
                raise AnalysisError("an experiment to pool failed:\n  " + "\n  ".join(failed))
        _run_meta(desc, outcome, iafs, pictures, jobs, timer)

    _run(started, timer, outcome, folder, body)
    return outcome, experiments


def _left_out_of_meta(available: dict[str, bool], plot_id: PlotID) -> str:
    kind = FAMILIES[plot_id].data
    if not available.get(kind):
        return "Left out: no pooled experiment has %s." % {
            "ocr": "lifetime data", "psr": "concentration data",
            "combined": "both lifetime and concentration data"}[kind]
    return ""


def _run_meta(desc: MetaDescription, outcome: Outcome, iafs: list[str], pictures: bool | Sequence[str],
              jobs: int | None, timer: _Timer) -> None:
    folder = outcome.folder
    files = outcome.files
    with timer.phase("engine"), Engine(outcome.engine) as engine:
        for i, path in enumerate(iafs):
            explained(lambda: engine.meta_load_iaf(path),
                     lambda t: "%s: %s: %s" % (desc.where(("experiments", i)), path, t))
        explained(lambda: engine.meta_set_info(general_note=desc.note, exp_labels=desc.labels,
                                              replicates=desc.replicates), desc.explain)
        available = explained(engine.meta_compute_analysis, desc.explain)
        # The meta plots draw the first experiment's protocol.
        explained(lambda: engine.load_iaf(iafs[0]), lambda t: "%s: %s" % (desc.where(("experiments", 0)), t))
        protocols = engine.get_exp_info()["protocols"]
        if available.get("psr") and desc.clock is None:
            raise AnalysisError("%s: missing, as the pooled experiments have concentrations: %s" % (
                desc.where(("concentration", "times")), CLOCK_HELP))
        records = plot_records(desc, protocols if available.get("psr") else None, META_PLOTS)
        plots = _compute_plots(engine, META_PLOTS, records.__getitem__,
                               lambda text, plot_id: desc.explain(text, plot=plot_id),
                               lambda plot_id: _left_out_of_meta(available, plot_id))
        marks_notes = _mark_plots(engine, plots, meta=True) if pictures else []
        with timer.phase("save"):
            xlsx = os.path.join(folder, desc.name + ".xlsx")
            json_path = os.path.join(folder, desc.name + ".json")
            explained(lambda: engine.export_maf(xlsx, _listing(plots, meta=True)),
                      lambda t: "saving %s: %s" % (xlsx, t))
            explained(lambda: engine.export_maf(json_path), lambda t: "saving %s: %s" % (json_path, t))
        files["meta analysis file"] = "%s, %s" % (xlsx, json_path)
        with timer.phase("tables"):
            add_tables(engine, plots, records, desc.labels)
    timer.phases["engine"] -= timer.phases.get("save", 0.0) + timer.phases.get("tables", 0.0)
    with timer.phase("diagnostics"):
        findings, diag_note, written = run_diagnostics(outcome.engine, [xlsx], folder)
    if written:
        files["diagnostics"] = ", ".join(written)
    lines = ["description:  %s" % desc.path]
    for label, path in zip(desc.labels, iafs):
        lines.append("experiment:   %s: %s" % (label, path))
    lines.append("groups:       %s" % ", ".join(r["name"] for r in desc.replicates))
    facts = [("Note", desc.note), ("Description", desc.path)]
    facts += [("Experiment %d" % (i + 1), "%s: %s" % (label, path)) for i, (label, path) in
              enumerate(zip(desc.labels, iafs))]
    facts.append(("Replicate groups", ", ".join(r["name"] for r in desc.replicates)))
    notes = [("meta analysis", "")] + marks_notes
    heading = "Meta analysis %s (%s)" % (desc.name, desc.file_name)
    _finish(outcome, _Pages(plots, lines, heading, heading, facts, notes, xlsx, findings, diag_note),
            pictures, jobs, timer)


# ----------------------------------------------------------------------------
# The command

def _print_failure(outcome, label, stream):
    if outcome.problems:
        stream.write("%s: %s:\n" % (label, outcome.error))
        for p in outcome.problems:
            stream.write("  %s\n" % p)
    elif outcome.error:
        stream.write("%s: %s\n" % (label, outcome.error))
    for failure in outcome.plot_failures:
        stream.write("%s: a plot failed: %s\n" % (label, failure))


def main(argv: Sequence[str] | None = None, prog: str = "qdp-analyse") -> int:
    ap = argparse.ArgumentParser(prog=prog, description=__doc__.split("\n\n")[1],
                                 formatter_class=argparse.RawDescriptionHelpFormatter,
                                 usage="%(prog)s EXPERIMENT.toml [LIFETIME.csv] [--concentration CONC.csv] --out DIR\n"
                                       "       %(prog)s --batch FOLDER --out DIR [--jobs N]\n"
                                       "       %(prog)s --meta META.toml --out DIR")
    ap.add_argument("description", nargs="?", help="an experiment description (TOML)")
    ap.add_argument("lifetime", nargs="?", help="the lifetime export (instead of the description's recordings.lifetime)")
    ap.add_argument("--concentration", help="the concentration file (instead of recordings.concentration)")
    ap.add_argument("--batch", metavar="FOLDER", help="run every experiment description (*.toml) of FOLDER")
    ap.add_argument("--recursive", action="store_true", help="with --batch: the folders below FOLDER too")
    ap.add_argument("--meta", metavar="META.toml", help="a meta analysis description")
    ap.add_argument("--out", required=True, help="folder of the results (created; files in it are replaced)")
    ap.add_argument("--jobs", type=int, default=0,
                    help="processes: experiments at a time with --batch and --meta, drawing processes of a single "
                         "run (default: the number of cores)")
    ap.add_argument("--no-pictures", action="store_true", help="no previews (the report shows tables only)")
    ap.add_argument("--formats", default="png,svg", help="picture formats of the previews, comma-separated "
                    "(default png,svg; the report shows the PNG and links the SVG)")
    ap.add_argument("--engine", help="the engine (default: $QDP_ENGINE, else qdp-engine on the search path, else "
                    "build/bin/qdp-engine of the checkout the client runs from)")
    args = ap.parse_args(argv)
    modes = [bool(args.description), bool(args.batch), bool(args.meta)]
    if sum(modes) != 1:
        ap.error("give one of: an experiment description, --batch FOLDER, --meta META.toml")
    if (args.batch or args.meta) and (args.lifetime or args.concentration):
        ap.error("the recordings of --batch and --meta come from their descriptions")
    if args.recursive and not args.batch:
        ap.error("--recursive goes with --batch")
    if args.jobs < 0:
        ap.error("--jobs takes a number of processes, 1 or more")
    for label, path, kind in (("description", args.description, "file"), ("lifetime export", args.lifetime, "file"),
                              ("concentration file", args.concentration, "file"),
                              ("batch folder", args.batch, "folder"), ("meta description", args.meta, "file")):
        if path and not (os.path.isdir(path) if kind == "folder" else os.path.isfile(path)):
            ap.error("the %s %s is not a %s" % (label, path, "folder" if kind == "folder" else "readable file"))
    engine_path = cli.engine_path(ap, args.engine)
    jobs = args.jobs or None
    formats = tuple(f for f in args.formats.split(",") if f)
    if not formats or any(f not in ("png", "svg", "pdf") for f in formats):
        ap.error("--formats takes png, svg or pdf, comma-separated")
    pictures = False if args.no_pictures else formats
    if pictures:
        cli.need_matplotlib(ap, "the previews", ", or give --no-pictures")
    try:
        import scipy.stats  # noqa: F401  (only whether it loads)
    except ImportError as e:
        ap.error("the tables' statistics need scipy (%s): install python3-scipy (or the package's [statistics] "
                 "extra)" % e)
    out = args.out

    if args.description:
        outcome = analyse_experiment(args.description, out, args.lifetime, args.concentration, engine_path,
                                     pictures, jobs)
        if outcome.summary:
            sys.stdout.write(outcome.summary)
        _print_failure(outcome, args.description, sys.stderr)
        return 0 if outcome.ok else 1

    if args.batch:
        outcomes, metas, index = analyse_batch(args.batch, out, jobs, engine_path, pictures, args.recursive)
        ok = [o for o in outcomes if o.ok]
        print("%d experiment%s: %d ok, %d failed" % (len(outcomes), "" if len(outcomes) == 1 else "s", len(ok),
                                                     len(outcomes) - len(ok)))
        for o in outcomes:
            if not o.ok:
                print("  %s: %s" % (o.name, o.reason.replace("\n", "\n    ")))
        for m in metas:
            print("  left alone: %s (a meta analysis description; run it with --meta)" % m)
        print("index: %s" % index)
        return 0 if outcomes and len(ok) == len(outcomes) else 1

    outcome, experiments = analyse_meta(args.meta, out, engine_path, pictures, jobs)
    if outcome.summary:
        sys.stdout.write(outcome.summary)
    if experiments:
        print("experiments analysed first: %s" % os.path.join(out, "experiments", "index.html"))
    _print_failure(outcome, args.meta, sys.stderr)
    return 0 if outcome.ok else 1


if __name__ == "__main__":
    # Through the module's own name, so that the worker processes find the
    # functions they run (python -m qdp_client.analyse).
    from qdp_client.analyse import main as _main

    sys.exit(_main())
