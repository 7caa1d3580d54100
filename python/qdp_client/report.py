"""Reports of analysis files: a folder with an index.html that shows every
plot of a file, with its tables, as a plain page that any browser opens from
disk (relative links, no scripts).

    qdp-report ANALYSIS_FILE --out DIR      (make_report and main here)

ANALYSIS_FILE is an individual analysis file (IAF) or a meta analysis file
(MAF), as a workbook (.xlsx) or as JSON. For an IAF the engine validates the
experiment information, computes the OCR analysis and the PSR analysis from
the data stored in the file, then every plot 1 to 19; for a MAF it computes
the meta analysis, then the meta plots 20 to 31. Each plot comes out with its
picture (PNG, linked to the SVG), its steady-state and time-window tables as
HTML tables and its bar plots; a plot that cannot be computed shows the
engine's error text instead. A plot the file holds no settings for (never
set, as a script that computed no plot saves it) is drawn with the client's
default settings, and the page says so.
"""
from __future__ import annotations

import argparse
import html
import os
import sys
import time
from dataclasses import dataclass, field
from typing import Any, Callable, Sequence

from . import captions, cli
from .engine import Engine
from .errors import AnalysisError, EngineError, QdpError
from .marks import mark_plots
from .marks import notes as mark_notes
from .plot_defaults import default_combined_plot, default_plot, plot_never_set
from .plots import EXPERIMENT_PLOTS, FAMILIES, META_PLOTS, PlotID, has_table, is_combined, table_cells, table_groups

__all__ = ["FORMATS", "PLOT_SECTIONS", "Plot", "Section", "View", "load", "main", "make_report", "write_page"]

# The picture formats of the previews: the page shows the PNG and links the SVG.
FORMATS = ("png", "svg")


def plot_slug(plot_id: int) -> str:
    return FAMILIES[PlotID(plot_id)].slug


def plot_title(plot_id: int) -> str:
    """A plot's name for people: META_OCR_FC_AVE reads "Meta OCR fractional
    change average"."""
    return FAMILIES[PlotID(plot_id)].title


@dataclass
class Plot:
    """One plot of the report: its render, or why there is none. defaults:
    what was drawn with default settings ("", "plot" or a half); note: why
    a plot was left out on purpose (no data for it), not a failure. marks: the
    points of its lines that are not measurements (marks.render_marks)."""

    id: PlotID
    render: dict[str, Any] | None = None
    error: str | None = None
    defaults: str = ""
    note: str = ""
    pictures: list[Any] = field(default_factory=list)
    # Its tables as numbers (qdp_client.tables.Table), where they were made.
    tables: list[Any] = field(default_factory=list)
    table_note: str = ""
    marks: Any = None


def _compute(engine, plot_id):
    if is_combined(plot_id):
        return engine.compute_combined_plot(plot_id)
    return engine.compute_plot(plot_id)


HALF_NAMES = {"top": "PSR half", "bottom": "OCR half"}


def _use_defaults(engine, plot_id):
    """Gives a plot (or each half of a combined plot) that was never set its
    default settings, which the engine then keeps for this report only.
    Returns what got them: "plot", "PSR half", "OCR half" or ""."""
    if not is_combined(plot_id):
        if not plot_never_set(engine.get_plot(plot_id)):
            return ""
        engine.set_plot(plot_id, default_plot(plot_id))
        return "plot"
    stored = engine.get_combined_plot(plot_id)
    unset = [half for half in ("top", "bottom") if plot_never_set(stored[half])]
    if not unset:
        return ""
    defaults = default_combined_plot(plot_id)
    for half in unset:
        stored[half] = defaults[half]
    engine.set_combined_plot(plot_id, stored)
    return "plot" if len(unset) == 2 else HALF_NAMES[unset[0]]


def _plots(engine, ids, missing):
    """Computes the plots; missing(plot id) tells why a plot cannot be
    computed at all (an analysis it needs failed), or None."""
    plots = []
    for plot_id in ids:
        reason = missing(plot_id)
        if reason:
            plots.append(Plot(plot_id, error=reason))
            continue
        defaults = _use_defaults(engine, plot_id)
        try:
            plots.append(Plot(plot_id, render=_compute(engine, plot_id), defaults=defaults))
        except EngineError as e:
            plots.append(Plot(plot_id, error=e.text, defaults=defaults))
    return plots


def experiment_report(engine: Engine) -> tuple[str, list[tuple[str, Any]], list[tuple[str, str]], list[Plot]]:
    """Computes an experiment loaded from an IAF: its analyses, then plots 1
    to 19. Returns the heading, the facts under it, the analysis notes and
    the plots."""
    notes = []
    failed = {}
    for name, step in (("experiment information", engine.compute_exp_info),
                       ("OCR analysis", engine.compute_ocr_analysis),
                       ("PSR analysis", engine.compute_psr_analysis)):
        try:
            step()
            notes.append((name, ""))
        except EngineError as e:
            notes.append((name, e.text))
            failed[name] = e.text

    def missing(plot_id):
        needs = []
        if "experiment information" in failed:
            needs.append("experiment information")
        data = FAMILIES[plot_id].data
        if data in ("ocr", "combined"):
            needs.append("OCR analysis")
        if data in ("psr", "combined"):
            needs.append("PSR analysis")
        for need in needs:
            if need in failed:
                return "not computed: the %s failed: %s" % (need, failed[need])
        return None

    info = engine.get_exp_info()
    info = info.get("info", info) if isinstance(info, dict) else {}
    facts = [("Title", info.get("title")), ("Date", info.get("date")), ("Purpose", info.get("purpose")),
             ("Note", info.get("general_note"))]
    return info.get("title") or "", facts, notes, _plots(engine, EXPERIMENT_PLOTS, missing)


def meta_report(engine: Engine) -> tuple[str, list[tuple[str, Any]], list[tuple[str, str]], list[Plot]]:
    """Computes a meta analysis loaded from a MAF, then plots 20 to 31."""
    notes = []
    try:
        available = engine.meta_compute_analysis()
        notes.append(("meta analysis", ""))
        error = None
    except EngineError as e:
        available, error = {}, e.text
        notes.append(("meta analysis", e.text))

    def missing(plot_id):
        if error:
            return "not computed: the meta analysis failed: %s" % error
        kind = FAMILIES[plot_id].data
        if not available.get(kind):
            what = {"ocr": "lifetime data", "psr": "concentration data",
                    "combined": "both lifetime and concentration data"}[kind]
            return "not available: no experiment of the meta analysis has %s" % what
        return None

    info = engine.meta_get_info()
    names = info.get("iaf_file_names") or []
    labels = info.get("exp_labels") or []
    facts = [("Note", info.get("general_note"))]
    for i, name in enumerate(names):
        label = labels[i] if i < len(labels) else ""
        facts.append(("Experiment %d" % (i + 1), "%s%s" % (name, " (%s)" % label if label else "")))
    groups = [g.get("name") or "Group %d" % (i + 1) for i, g in enumerate(info.get("replicates") or [])]
    if groups:
        facts.append(("Replicate groups", ", ".join(groups)))
    return "Meta analysis", facts, notes, _plots(engine, META_PLOTS, missing)


def load(engine: Engine, path: str) -> str:
    """Loads the file as an IAF, else as a MAF; returns "iaf" or "maf".
    Raises AnalysisError when it is neither."""
    try:
        engine.load_iaf(path)
        return "iaf"
    except EngineError as iaf_error:
        try:
            engine.load_maf(path)
            return "maf"
        except EngineError as maf_error:
            raise AnalysisError("%s is neither an individual analysis file (%s) nor a meta analysis file (%s)"
                             % (path, iaf_error.text, maf_error.text))


# ----------------------------------------------------------------------------
# The page

STYLE = """
body { font-family: sans-serif; margin: 1.5em auto; max-width: 1100px; padding: 0 1em; color: #222; }
h1 { font-size: 1.5em; } h2 { font-size: 1.2em; border-bottom: 1px solid #bbb; margin-top: 2em; }
h3 { font-size: 1em; margin: 1.2em 0 0.4em; }
dl.facts { display: grid; grid-template-columns: max-content auto; gap: 0.2em 1em; }
dl.facts dt { font-weight: bold; } dl.facts dd { margin: 0; }
img { max-width: 100%; height: auto; border: 1px solid #ddd; }
table { border-collapse: collapse; font-size: 0.85em; margin: 0.3em 0; }
th, td { border: 1px solid #ccc; padding: 0.25em 0.6em; }
th { background: #eee; } tr:nth-child(even) td { background: #f8f8f8; }
.error { color: #a00; background: #fff3f3; border: 1px solid #e0b4b4; padding: 0.5em; white-space: pre-wrap; }
.ok { color: #060; } .links, .note { font-size: 0.85em; } .note { color: #555; }
.caption { font-size: 0.85em; color: #333; max-width: 60em; margin: 0.2em 0 0.8em; }
.scroll { overflow-x: auto; }
nav ol { columns: 2; font-size: 0.9em; }
"""

ALIGN = {"w": "left", "nw": "left", "sw": "left", "e": "right", "ne": "right", "se": "right"}


def html_table(table: dict[str, Any]) -> str:
    headers, rows, anchors, _ = table_cells(table)
    esc = lambda t: html.escape(t).replace("\n", "<br>")
    out = ['<div class="scroll"><table>', "<tr>" + "".join("<th>%s</th>" % esc(h) for h in headers) + "</tr>"]
    for row in rows:
        cells = "".join('<td style="text-align:%s">%s</td>' % (ALIGN.get(anchors[c], "center"), esc(v))
                        for c, v in enumerate(row))
        out.append("<tr>%s</tr>" % cells)
    out.append("</table></div>")
    return "\n".join(out)


def picture_html(paths: Sequence[str], folder: str, alt: str) -> str:
    png = next((p for p in paths if p.endswith(".png")), None)
    svg = next((p for p in paths if p.endswith(".svg")), None)
    rel = lambda p: html.escape(os.path.relpath(p, folder).replace(os.sep, "/"))
    if not png:
        return ""
    img = '<img src="%s" alt="%s">' % (rel(png), html.escape(alt))
    link = ' <span class="links"><a href="%s">SVG</a></span>' % rel(svg) if svg else ""
    return "<p>%s<br>%s</p>" % (img, link) if link else "<p>%s</p>" % img


@dataclass(frozen=True)
class View:
    """What a section of a plot's entry reads: the plot, the render of the
    part shown (a combined plot's half, or the whole render), the pictures
    of that part by kind, the report's folder and the plot's title."""

    plot: Plot
    part: str
    render: dict[str, Any]
    pictures: dict[str, list[str]]
    folder: str
    title: str


@dataclass(frozen=True)
class Section:
    """One part of a plot's entry on the page, shown for each half of a
    combined plot: `html(view)` gives its HTML ("" to leave it out) under
    the heading `title`. A new table or picture of a plot is one more
    Section in PLOT_SECTIONS."""

    title: str
    html: Callable[[View], str]


def _caption(text: str) -> str:
    return '<p class="caption">%s</p>' % html.escape(text) if text else ""


def _engine_table(kind: str) -> Callable[[View], str]:
    def make(view: View) -> str:
        render = view.render if kind == "steady_state" else view.render.get("custom_ave_pts_render") or {}
        table = render.get("ss_table")
        if not has_table(table):
            return ""
        if not table_groups(table):
            return html_table(table) + _caption(captions.channel_table_caption())
        ours = [t for t in view.plot.tables if t.kind == kind and t.unit == "channel"] if not view.part else []
        counts = ours[0].group_counts() if ours else None
        return html_table(table) + _caption(captions.table_caption(table, kind, counts=counts))
    return make


def _experiment_table(kind: str) -> Callable[[View], str]:
    def make(view: View) -> str:
        ours = [t for t in view.plot.tables if t.kind == kind and t.unit == "experiment"] if not view.part else []
        if not ours:
            return ""
        x = ours[0]
        engine = view.render if kind == "steady_state" else view.render.get("custom_ave_pts_render") or {}
        return html_table(x.cells()) + _caption(captions.table_caption(
            engine.get("ss_table") or {}, kind, "experiment", x.group_counts(), [x.test_paired, x.test_two_groups]))
    return make


def _bars(kind: str) -> Callable[[View], str]:
    def make(view: View) -> str:
        if kind not in view.pictures:
            return ""
        render = view.render if kind == "bars" else view.render.get("custom_ave_pts_render") or {}
        names = (render.get("grouped_bar_plot_render") or {}).get("group_names") or []
        alt = "%s %s" % (view.title, kind.replace("windows-", "window "))
        return (picture_html(view.pictures[kind], view.folder, alt)
                + _caption(captions.bars_caption(names, windows=kind != "bars")))
    return make


PLOT_SECTIONS: list[Section] = [
    Section("Steady states", _engine_table("steady_state")),
    Section("Steady states over experiments", _experiment_table("steady_state")),
    Section("Steady-state bars", _bars("bars")),
    Section("User-selected time windows", _engine_table("windows")),
    Section("User-selected time windows over experiments", _experiment_table("windows")),
    Section("User-selected time windows: bars", _bars("windows-bars")),
]

HALF_TITLES = {"top": "PSR half: ", "bottom": "OCR half: "}


def plot_html(plot: Plot, folder: str) -> str:
    title = "%d · %s" % (plot.id, plot_title(plot.id))
    out = ['<section id="plot-%d">' % plot.id, "<h2>%s</h2>" % html.escape(title)]
    if plot.defaults:
        what = "this plot" if plot.defaults == "plot" else "the %s of this plot" % plot.defaults
        out.append('<p class="note">Drawn with default settings: the file holds none for %s.</p>' % what)
    if plot.error:
        out.append('<p class="error">%s</p>' % html.escape(plot.error))
    elif plot.note:
        out.append('<p class="note">%s</p>' % html.escape(plot.note))
    else:
        pictures = {(p.part, p.kind): p.paths for p in plot.pictures}
        out.append(picture_html(pictures.get(("", "plot"), []), folder, title))
        for note in mark_notes(plot.marks) if pictures else []:
            out.append('<p class="note">%s.</p>' % html.escape(note[0].upper() + note[1:]))
        parts = ("top", "bottom") if is_combined(plot.id) else ("",)
        if is_combined(plot.id):
            out.append('<p class="note">PSR above, OCR below, on one time axis.</p>')
            halves = FAMILIES[plot.id].halves or ()
            for part, half in zip(parts, halves):
                text = captions.line_caption(half, plot.render[part])
                if text:
                    out.append(_caption("%s%s" % (HALF_TITLES[part], text)))
        else:
            out.append(_caption(captions.line_caption(plot.id, plot.render)))
        if plot.table_note:
            out.append('<p class="note">%s</p>' % html.escape(plot.table_note))
        for part in parts:
            render = plot.render[part] if part else plot.render
            own = {kind: paths for (p, kind), paths in pictures.items() if p == part}
            view = View(plot, part, render, own, folder, title)
            for section in PLOT_SECTIONS:
                content = section.html(view)
                if content:
                    out.append("<h3>%s%s</h3>" % (HALF_TITLES.get(part, ""), section.title))
                    out.append(content)
    out.append("</section>")
    return "\n".join(out)


def write_page(folder: str, source: str, heading: str, facts: Sequence[tuple[str, Any]],
               notes: Sequence[tuple[str, str]], plots: Sequence[Plot], links: Sequence[tuple[str, str]] = ()) -> str:
    """Writes folder/index.html: the heading, the facts (name, value) pairs,
    the computation notes (name, error or ""), links (label, path of a file
    to link, relative to the folder or absolute) and every plot with its
    pictures, linked relative to the folder wherever they are."""
    out = ["<!DOCTYPE html>", '<html lang="en">', "<head>", '<meta charset="utf-8">',
           "<title>%s</title>" % html.escape(heading or os.path.basename(source)),
           "<style>%s</style>" % STYLE, "</head>", "<body>",
           "<h1>%s</h1>" % html.escape(heading or os.path.basename(source)),
           '<dl class="facts"><dt>File</dt><dd>%s</dd>' % html.escape(os.path.basename(source))]
    for key, value in facts:
        if value:
            out.append("<dt>%s</dt><dd>%s</dd>" % (html.escape(key), html.escape(str(value))))
    for label, target in links:
        rel = os.path.relpath(target, folder).replace(os.sep, "/")
        out.append('<dt>%s</dt><dd><a href="%s">%s</a></dd>' % (html.escape(label), html.escape(rel),
                                                                  html.escape(os.path.basename(target))))
    out.append("</dl>")
    out.append("<h3>Computation</h3><ul>")
    for name, error in notes:
        if error:
            out.append('<li>%s: <span class="error">%s</span></li>' % (html.escape(name), html.escape(error)))
        else:
            out.append('<li>%s: <span class="ok">computed</span></li>' % html.escape(name))
    out.append("</ul>")
    out.append("<nav><h3>Plots</h3><ol>")
    for p in plots:
        mark = (" (left out)" if p.note else " (not drawn)" if p.render is None else
                " (default settings)" if p.defaults else "")
        out.append('<li value="%d"><a href="#plot-%d">%s</a>%s</li>' % (p.id, p.id, html.escape(plot_title(p.id)), mark))
    out.append("</ol></nav>")
    out += [plot_html(p, folder) for p in plots]
    out += ["</body>", "</html>", ""]
    path = os.path.join(folder, "index.html")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(out))
    return path


def make_report(source: str, folder: str, engine_path: str | None = None,
                jobs: int | None = None) -> tuple[str, list[Plot]]:
    """Loads the analysis file, computes it and writes folder/index.html with
    the pictures under folder/plots. Returns the page's path and the plots.
    Raises AnalysisError for a file that is no analysis file, EngineError
    when the engine fails; the pictures need matplotlib."""
    from . import preview  # matplotlib: only where pictures are drawn

    os.makedirs(os.path.join(folder, "plots"), exist_ok=True)
    with Engine(engine_path) as engine:
        kind = load(engine, os.path.abspath(source))
        heading, facts, notes, plots = experiment_report(engine) if kind == "iaf" else meta_report(engine)
        problem = mark_plots(engine, plots, meta=kind == "maf")
        if problem:
            notes.append(("marks on readings that are not measurements", problem))
    drawn = [p for p in plots if p.render is not None]
    tasks = [(p.render, os.path.join(folder, "plots", plot_slug(p.id)), FORMATS, False, p.marks) for p in drawn]
    for plot, pictures in zip(drawn, preview.draw_many(tasks, jobs)):
        plot.pictures = pictures
    return write_page(folder, source, heading, facts, notes, plots), plots


def main(argv: Sequence[str] | None = None, prog: str | None = "qdp-report") -> int:
    ap = argparse.ArgumentParser(prog=prog, description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("file", help="an IAF or MAF, .xlsx or .json")
    ap.add_argument("--out", required=True, help="folder of the report")
    ap.add_argument("--engine", default=None, help="the engine (default: $QDP_ENGINE, else qdp-engine on the search "
                    "path, else build/bin/qdp-engine of the checkout the client runs from)")
    ap.add_argument("--jobs", type=int, default=0, help="drawing processes (default: one per core)")
    args = ap.parse_args(argv)
    cli.need_matplotlib(ap, "the report's pictures")
    engine = cli.engine_path(ap, args.engine)
    started = time.monotonic()
    try:
        page, plots = make_report(args.file, args.out, engine, args.jobs or None)
    except (QdpError, OSError) as e:
        print("%s: %s" % (prog or "qdp-report", e), file=sys.stderr)
        return 1
    drawn = sum(1 for p in plots if p.render is not None)
    print("report of %s: %d of %d plots drawn in %.2f s: %s" % (
        args.file, drawn, len(plots), time.monotonic() - started, os.path.abspath(page)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
