"""Reports of analysis files: a folder with an index.html that shows every
plot of a file, with its tables, as a plain page that any browser opens from
disk (relative links, no scripts).

    tools/report.py ANALYSIS_FILE --out DIR      (make_report and main here)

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
import argparse
import html
import os
import time

from . import (Engine, EngineError, PlotID, default_combined_plot, default_plot, is_combined,
               plot_never_set)
from . import preview

EXPERIMENT_PLOTS = range(1, 20)
META_PLOTS = range(20, 32)

WORDS = {"META": "meta", "O2": "O₂", "FC": "fractional change", "AVE": "average", "AND": "and",
         "LIFETIME": "lifetime", "DELTA": "delta", "CONC": "concentration", "2": "(second)"}


def plot_slug(plot_id):
    return "%02d-%s" % (plot_id, PlotID(plot_id).name.lower().replace("_", "-"))


def plot_title(plot_id):
    """A plot's name for people, from its id: META_OCR_FC_AVE reads "Meta OCR
    fractional change average"."""
    words = [WORDS.get(w, w) for w in PlotID(plot_id).name.split("_")]
    text = " ".join(words)
    return text[0].upper() + text[1:]


class Plot:
    """One plot of the report: its render, or why there is none."""

    def __init__(self, plot_id, render=None, error=None, defaults="", note=""):
        self.id = plot_id
        self.render = render
        self.error = error
        self.defaults = defaults  # what was drawn with default settings: "", "plot" or a half
        self.note = note  # why a plot was left out on purpose (no data for it), not a failure
        self.pictures = []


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


def experiment_report(engine):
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
        if plot_id <= 10 or plot_id >= 16:
            needs.append("OCR analysis")
        if plot_id >= 11:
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


def meta_report(engine):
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
        kind = "combined" if is_combined(plot_id) else ("ocr" if plot_id <= 23 else "psr")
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


def load(engine, path):
    """Loads the file as an IAF, else as a MAF; returns "iaf" or "maf"."""
    try:
        engine.load_iaf(path)
        return "iaf"
    except EngineError as iaf_error:
        try:
            engine.load_maf(path)
            return "maf"
        except EngineError as maf_error:
            raise SystemExit("%s is neither an individual analysis file (%s) nor a meta analysis file (%s)"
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
.scroll { overflow-x: auto; }
nav ol { columns: 2; font-size: 0.9em; }
"""

ALIGN = {"w": "left", "nw": "left", "sw": "left", "e": "right", "ne": "right", "se": "right"}


def html_table(table):
    headers, rows, anchors, _ = preview.table_cells(table)
    esc = lambda t: html.escape(t).replace("\n", "<br>")
    out = ['<div class="scroll"><table>', "<tr>" + "".join("<th>%s</th>" % esc(h) for h in headers) + "</tr>"]
    for row in rows:
        cells = "".join('<td style="text-align:%s">%s</td>' % (ALIGN.get(anchors[c], "center"), esc(v))
                        for c, v in enumerate(row))
        out.append("<tr>%s</tr>" % cells)
    out.append("</table></div>")
    return "\n".join(out)


def picture_html(paths, folder, alt):
    png = next((p for p in paths if p.endswith(".png")), None)
    svg = next((p for p in paths if p.endswith(".svg")), None)
    rel = lambda p: html.escape(os.path.relpath(p, folder).replace(os.sep, "/"))
    if not png:
        return ""
    img = '<img src="%s" alt="%s">' % (rel(png), html.escape(alt))
    link = ' <span class="links"><a href="%s">SVG</a></span>' % rel(svg) if svg else ""
    return "<p>%s<br>%s</p>" % (img, link) if link else "<p>%s</p>" % img


SECTION_TITLES = {"bars": "Steady-state bars", "windows-bars": "User-selected time windows: bars"}


def plot_html(plot, folder):
    title = "%d · %s" % (plot.id, plot_title(plot.id))
    out = ['<section id="plot-%d">' % plot.id, "<h2>%s</h2>" % html.escape(title)]
    if plot.defaults:
        what = "this plot" if plot.defaults == "plot" else "the %s of this plot" % plot.defaults
        out.append('<p class="note">Drawn with default settings: the file holds none for %s.</p>' % what)
    if plot.error:
        out.append('<p class="error">%s</p>' % html.escape(plot.error))
        out.append("</section>")
        return "\n".join(out)
    if plot.note:
        out.append('<p class="note">%s</p>' % html.escape(plot.note))
        out.append("</section>")
        return "\n".join(out)
    pictures = {(p.part, p.kind): p.paths for p in plot.pictures}
    out.append(picture_html(pictures.get(("", "plot"), []), folder, title))
    if is_combined(plot.id):
        out.append('<p class="note">PSR above, OCR below, on one time axis.</p>')
    halves = [("top", "PSR half: "), ("bottom", "OCR half: ")] if is_combined(plot.id) else [("", "")]
    for part, prefix in halves:
        render = plot.render[part] if part else plot.render
        if preview.has_table(render.get("ss_table")):
            out.append("<h3>%sSteady states</h3>" % prefix)
            out.append(html_table(render["ss_table"]))
        if (part, "bars") in pictures:
            out.append("<h3>%s%s</h3>" % (prefix, SECTION_TITLES["bars"]))
            out.append(picture_html(pictures[(part, "bars")], folder, title + " bars"))
        custom = render.get("custom_ave_pts_render") or {}
        if preview.has_table(custom.get("ss_table")):
            out.append("<h3>%sUser-selected time windows</h3>" % prefix)
            out.append(html_table(custom["ss_table"]))
        if (part, "windows-bars") in pictures:
            out.append("<h3>%s%s</h3>" % (prefix, SECTION_TITLES["windows-bars"]))
            out.append(picture_html(pictures[(part, "windows-bars")], folder, title + " window bars"))
    out.append("</section>")
    return "\n".join(out)


def write_page(folder, source, heading, facts, notes, plots, links=()):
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


def make_report(source, folder, engine_path=None, jobs=None):
    """Loads the analysis file, computes it and writes folder/index.html with
    the pictures under folder/plots. Returns the page's path and the plots."""
    os.makedirs(os.path.join(folder, "plots"), exist_ok=True)
    with Engine(engine_path) as engine:
        kind = load(engine, os.path.abspath(source))
        heading, facts, notes, plots = experiment_report(engine) if kind == "iaf" else meta_report(engine)
    drawn = [p for p in plots if p.render is not None]
    tasks = [(p.render, os.path.join(folder, "plots", plot_slug(p.id)), preview.FORMATS, False) for p in drawn]
    for plot, pictures in zip(drawn, preview.draw_many(tasks, jobs)):
        plot.pictures = pictures
    return write_page(folder, source, heading, facts, notes, plots), plots


def main(argv=None, prog=None):
    ap = argparse.ArgumentParser(prog=prog, description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("file", help="an IAF or MAF, .xlsx or .json")
    ap.add_argument("--out", required=True, help="folder of the report")
    ap.add_argument("--engine", default=None, help="the engine (default: $QDP_ENGINE, build/bin/qdp-engine of the "
                    "repository, or qdp-engine on the search path)")
    ap.add_argument("--jobs", type=int, default=0, help="drawing processes (default: one per core)")
    args = ap.parse_args(argv)
    started = time.monotonic()
    page, plots = make_report(args.file, args.out, args.engine, args.jobs or None)
    drawn = sum(1 for p in plots if p.render is not None)
    print("report of %s: %d of %d plots drawn in %.2f s: %s" % (
        args.file, drawn, len(plots), time.monotonic() - started, os.path.abspath(page)))
    return 0

