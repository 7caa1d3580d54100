"""Pictures of the engine's plot renders, drawn the way the desktop front end
draws them: the lines in their colours (hidden lines left out), error bars,
the vertical protocol lines, the protocol headers above the plot, the axis
limits, labels and font sizes, and the legend with the description block
under it, placed to the right of the data so that it never covers a line.

A render is the dict under "render" in a compute plot or compute combined
plot reply. Every drawing function takes the dict and an output path stem and
writes one file per format (stem.png, stem.svg), returning the paths.

What goes into which picture:

- the plot itself is exactly figure_width x figure_height inches at
  figure_dpi, so the PNG measures width*dpi by height*dpi pixels (rounded to
  whole pixels);
- a combined plot stacks its top half (PSR) over its bottom half (OCR) on one
  shared time axis, in one figure as wide as the wider half and as high as
  both halves together, at the top half's dpi;
- the steady-state table and the table of user-selected time windows are
  pictures of their own, drawn at 100 dpi with every column as wide as its
  column width in pixels (headers and cells wrapped to fit), as high as the
  rows need: the front end shows them in a list view under the plot, sized
  in screen pixels;
- each grouped bar plot is a picture of its own, at its own figure size and
  dpi.

draw() writes all of these for one render and tells which file is which.
Drawing uses matplotlib's Agg canvas directly (no pyplot, no window, no
global figure state), so it is safe in scripts and servers.
"""

from __future__ import annotations

import math
import os
import textwrap
import warnings
from collections import namedtuple
from typing import Any, Iterable, Sequence

from . import captions
from .plots import has_bars, has_table, table_cells

import matplotlib
from matplotlib import colors as mcolors
from matplotlib import transforms
from matplotlib.backends.backend_agg import FigureCanvasAgg, RendererAgg
from matplotlib.figure import Figure
from matplotlib.font_manager import FontProperties
from matplotlib.lines import Line2D
from matplotlib.patches import Patch, Rectangle
from matplotlib.ticker import MultipleLocator

FORMATS = ("png", "svg")

# The engine falls back to this cycle itself; a colour typed by the user that
# matplotlib cannot read falls back to it here too instead of failing.
DEFAULT_COLORS = ["#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd",
                  "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#17becf"]

# Names and labels are the user's text: a "$" must not start math mode. SVG
# keeps text as text (small files, searchable, selectable).
_RC = {
    "text.parse_math": False,
    "svg.fonttype": "none",
    "svg.hashsalt": "qdp-preview",
    "axes.unicode_minus": True,
}

TABLE_DPI = 100
TABLE_FONT_SIZE = 9.0

# A picture written for one render: part is "" for a single plot, "top" or
# "bottom" for a half of a combined plot; kind is "plot", "table", "bars",
# "windows-table" or "windows-bars"; paths has one file per format.
Picture = namedtuple("Picture", "part kind paths")


# ----------------------------------------------------------------------------
# Input helpers


def unwrap(obj: Any) -> dict[str, Any]:
    """The render inside a compute plot reply, or the object itself when it
    already is a render. A reply that carries an error raises ValueError with
    the engine's text."""
    if isinstance(obj, dict) and "render" in obj and "channels" not in obj and "top" not in obj:
        if obj.get("err"):
            raise ValueError(obj["err"])
        if obj["render"] is None:
            raise ValueError("the reply holds no render")
        return obj["render"]
    return obj


def is_combined_render(render: Any) -> bool:
    return isinstance(render, dict) and "top" in render and "bottom" in render


def _color(text, i):
    if isinstance(text, str) and mcolors.is_color_like(text):
        return text
    return DEFAULT_COLORS[i % len(DEFAULT_COLORS)]


def _item(values, i, default=None):
    return values[i] if values is not None and i < len(values) else default


def _write(fig, stem, formats):
    paths = []
    folder = os.path.dirname(stem)
    if folder:
        os.makedirs(folder, exist_ok=True)
    for fmt in formats:
        path = "%s.%s" % (stem, fmt)
        with matplotlib.rc_context(_RC):
            _save(fig, path, fmt)
        paths.append(path)
    return paths


def _save(fig, path, fmt):
    if fmt == "svg":
        fig.savefig(path, format=fmt, dpi=fig.dpi, metadata={"Date": None})
    elif fmt == "png":
        # The fastest deflate level: well under half the encoding time of the
        # default, for files a few per cent larger.
        fig.savefig(path, format=fmt, dpi=fig.dpi, pil_kwargs={"compress_level": 1})
    else:
        fig.savefig(path, format=fmt, dpi=fig.dpi)


def _new_figure(width_in, height_in, dpi):
    # The canvas truncates its size to whole pixels, so 2.3 inches at 100 dpi
    # (229.99999999999997 in floating point) would lose a pixel: size the
    # figure on the rounded pixel count with a little to spare.
    width_in = (round(width_in * dpi) + 0.01) / dpi
    height_in = (round(height_in * dpi) + 0.01) / dpi
    fig = Figure(figsize=(width_in, height_in), dpi=dpi)
    FigureCanvasAgg(fig)
    return fig


# ----------------------------------------------------------------------------
# Layout: margins measured from the drawn texts, so that tick labels, axis
# labels, headers and legends all fit inside the figure and the legend sits
# right of the axes, never on them.


class _Panel:
    """One axes with what is drawn around it."""

    def __init__(self, ax, weight, legend_entries=None, legend_font=9.0, headers=None,
                 header_font=10.0, show_x=True):
        self.ax = ax
        self.weight = weight
        self.legend_entries = legend_entries or []
        self.legend_font = legend_font
        self.header_marks = headers or []  # (x, text)
        self.header_font = header_font
        self.header_texts = []
        self.legend = None
        self.show_x = show_x


def _bbox_union(boxes):
    boxes = [b for b in boxes if b is not None and b.width >= 0 and b.height >= 0]
    return transforms.Bbox.union(boxes) if boxes else None


def _place_headers(panel, renderer):
    """Protocol headers centred on their x positions just above the axes; a
    header that would run into the one before it goes one row higher, and one
    whose x lies outside the shown range is left out."""
    for t in panel.header_texts:
        t.remove()
    panel.header_texts = []
    ax = panel.ax
    lo, hi = sorted(ax.get_xlim())
    blend = transforms.blended_transform_factory(ax.transData, ax.transAxes)
    rows_end = []  # right edge in pixels of the last header in each row
    ax_box = ax.get_window_extent(renderer)
    for x, text in sorted(panel.header_marks, key=lambda s: s[0]):
        if not (lo <= x <= hi) or not text:
            continue
        t = ax.annotate(text, xy=(x, 1.0), xycoords=blend, xytext=(0, 3), textcoords="offset points",
                        ha="center", va="bottom", fontsize=panel.header_font, annotation_clip=False)
        box = t.get_window_extent(renderer)
        # Keep headers over the axes: shift one that would stick out at a side.
        if box.x1 > ax_box.x1:
            t.set_horizontalalignment("right")
            t.xy = (hi, 1.0)
        elif box.x0 < ax_box.x0:
            t.set_horizontalalignment("left")
            t.xy = (lo, 1.0)
        box = t.get_window_extent(renderer)
        row = 0
        while row < len(rows_end) and box.x0 < rows_end[row] + 4:
            row += 1
        if row:
            t.xyann = (0, 3 + row * (box.height * 72.0 / ax.figure.dpi + 2))
            box = t.get_window_extent(renderer)
        if row == len(rows_end):
            rows_end.append(box.x1)
        else:
            rows_end[row] = box.x1
        panel.header_texts.append(t)


def _make_legend(panel, ncol, font):
    if panel.legend is not None:
        panel.legend.remove()
        panel.legend = None
    if not panel.legend_entries:
        return
    handles = [h for h, _ in panel.legend_entries]
    labels = [l for _, l in panel.legend_entries]
    panel.legend = panel.ax.legend(handles, labels, loc="upper left", bbox_to_anchor=(1.0, 1.0),
                                   borderaxespad=0.8, fontsize=font, ncol=ncol, frameon=True,
                                   handlelength=1.6, columnspacing=1.0, labelspacing=0.35,
                                   borderpad=0.5, fancybox=False, edgecolor="0.75")


def _arrange(fig, panels, pad=8.0):
    """Positions the panels one under the other and fits their legends.
    Margins are measured on the drawn figure, then measured once more, since
    tick labels and label widths change with the axes size."""
    W, H = fig.bbox.width, fig.bbox.height
    renderer = fig.canvas.get_renderer()
    for p in panels:
        p.ncol, p.font = 1, p.legend_font
        _make_legend(p, 1, p.legend_font)
    total_weight = sum(p.weight for p in panels) or 1.0
    # A first guess, in pixels.
    left = 0.1 * W
    right = 0.25 * W if any(p.legend_entries for p in panels) else 0.05 * W
    tops = [0.06 * H] * len(panels)
    bottoms = [0.1 * H] * len(panels)
    for rounds in range(2):
        _set_positions(fig, panels, left, right, tops, bottoms, pad, total_weight)
        for p in panels:
            _place_headers(p, renderer)
        if rounds == 0:
            for i, p in enumerate(panels):
                _fit_legend(p, renderer, p.ax.get_window_extent(renderer).height + bottoms[i], 0.45 * W)
        need_left, need_right = 0.0, 0.0
        tops, bottoms = [], []
        for p in panels:
            box = p.ax.get_window_extent(renderer)
            ybox = p.ax.yaxis.get_tightbbox(renderer)
            xbox = p.ax.xaxis.get_tightbbox(renderer) if p.show_x else None
            if ybox is not None:
                need_left = max(need_left, box.x0 - ybox.x0)
            if xbox is not None:
                need_right = max(need_right, xbox.x1 - box.x1)
            if p.legend is not None:
                need_right = max(need_right, p.legend.get_window_extent(renderer).x1 - box.x1)
            above = _bbox_union([t.get_window_extent(renderer) for t in p.header_texts] + [ybox])
            tops.append(max(0.0, above.y1 - box.y1) if above is not None else 0.0)
            bottoms.append(max(0.0, box.y0 - xbox.y0) if xbox is not None else 0.0)
        left = need_left + pad
        right = need_right + pad
    _set_positions(fig, panels, left, right, tops, bottoms, pad, total_weight)
    for p in panels:
        _place_headers(p, renderer)


def _fit_legend(panel, renderer, room, max_width):
    """A legend taller than the room beside its axes is laid out in more
    columns (at most three) while it stays narrower than max_width; one that
    still does not fit is set in a smaller font."""
    if panel.legend is None:
        return
    while True:
        box = panel.legend.get_window_extent(renderer)
        if box.height <= room and box.width <= max_width:
            return
        if box.height > room and panel.ncol < 3 and box.width * (panel.ncol + 1) / panel.ncol <= max_width:
            panel.ncol += 1
        elif panel.font > 5:
            panel.font = max(5.0, panel.font - 0.5)
        else:
            return
        _make_legend(panel, panel.ncol, panel.font)


def _set_positions(fig, panels, left, right, tops, bottoms, pad, total_weight):
    W, H = fig.bbox.width, fig.bbox.height
    gaps = sum(tops) + sum(bottoms) + pad * (len(panels) + 1)
    free = max(H - gaps, 0.2 * H)
    width = max(W - left - right, 0.2 * W)
    y = H - pad
    for i, p in enumerate(panels):
        h = free * p.weight / total_weight
        y -= tops[i] + h
        p.ax.set_position([left / W, y / H, width / W, h / H])
        y -= bottoms[i] + pad


def _tick_interval(ax, interval, font_size, axes_px):
    """The user's tick interval, or a multiple of it when the labels would not
    fit side by side."""
    if interval <= 0:
        return
    lo, hi = sorted(ax.get_xlim())
    count = (hi - lo) / interval
    digits = max(len("%g" % (math.floor(lo / interval) * interval)), len("%g" % (math.ceil(hi / interval) * interval)))
    label_px = (digits * 0.62 + 0.6) * font_size * ax.figure.dpi / 72.0
    fits = max(2, int(axes_px / label_px))
    step = interval * max(1, math.ceil(count / fits))
    ax.xaxis.set_major_locator(MultipleLocator(step))


# ----------------------------------------------------------------------------
# Line plots


def _legend_note(text, width=28):
    return (Line2D([], [], linestyle="none"), "\n".join(textwrap.wrap(text, width)))


def _legend_entries(render, handles):
    entries = list(handles)
    desc = render.get("legend_description") or ""
    if desc.strip():
        entries.append((Line2D([], [], linestyle="none"), desc))
    # Error bars say what they are and over how many channels.
    if any(any(e) for e in render.get("error_bars") or [] if e):
        note = captions.se_note(render.get("line_names") or [])
        if note:
            entries.append(_legend_note(note))
    return entries


def _draw_lines(ax, render, marks=None):
    """Draws the visible lines with their error bars; returns their legend
    handles with the wrapped names, and the legend entry of the marks (None
    when no marked point is drawn). marks (marks.LineMarks) flags points
    that are not measurements: they are drawn apart (see _draw_marked)."""
    times = render.get("times") or []
    channels = render.get("channels") or []
    errors = render.get("error_bars") or []
    colors = render.get("colors") or []
    visible = render.get("visibilities") or []
    names = render.get("wrapped_line_names") or render.get("line_names") or []
    lw = render.get("line_size") or 0.0
    ms = render.get("marker_size") or 0.0
    masks = marks.masks if marks is not None else ()
    handles = []
    marked = False
    for i, values in enumerate(channels):
        if not values or not _item(visible, i, True):
            continue
        n = min(len(values), len(times))
        style = dict(color=_color(_item(colors, i), i), linewidth=lw,
                     marker="o" if ms > 0 else "", markersize=ms)
        err = _item(errors, i)
        mask = _item(masks, i)
        if mask and any(mask[:n]):
            _draw_marked(ax, times[:n], values[:n], err, mask, marks.style, style)
            marked = True
        elif err:
            m = min(n, len(err))
            bars = ax.errorbar(times[:m], values[:m], yerr=err[:m], elinewidth=max(0.5, lw * 0.5),
                               capsize=0, **style)
            for col in bars[2]:
                col.set_alpha(0.55)
        else:
            ax.plot(times[:n], values[:n], **style)
        handles.append((Line2D([], [], **style), _item(names, i, "line %d" % (i + 1))))
    note = (_mark_handle(marks.style), marks.legend_note()) if marked else None
    return handles, note


# Points that are not measurements (marks.LineMarks): "grey" ones are drawn
# grey, small and not joined to the line; "hollow" ones stay on their line
# with a hollow marker.
MARK_GREY = "0.62"


def _mark_handle(style):
    if style == "hollow":
        return Line2D([], [], linestyle="none", marker="o", markersize=6, markerfacecolor="white",
                      markeredgecolor="0.2", markeredgewidth=1.0)
    return Line2D([], [], linestyle="none", marker="o", markersize=4, color=MARK_GREY)


def _draw_marked(ax, times, values, err, mask, mark_style, style):
    lw, ms = style["linewidth"], style["markersize"]
    flags = [bool(_item(mask, j, False)) for j in range(len(values))]
    xs = [t for t, f in zip(times, flags) if f]
    ys = [v for v, f in zip(values, flags) if f]
    if mark_style == "hollow":
        shown = values
    else:
        shown = [math.nan if f else v for v, f in zip(values, flags)]
    if err:
        m = min(len(values), len(err))
        bars = ax.errorbar(times[:m], shown[:m], yerr=err[:m], elinewidth=max(0.5, lw * 0.5), capsize=0, **style)
        for col in bars[2]:
            col.set_alpha(0.55)
    else:
        ax.plot(times, shown, **style)
    if mark_style == "hollow":
        ax.plot(xs, ys, linestyle="none", marker="o", markersize=max(2.5 * ms, 5.0), markerfacecolor="white",
                markeredgecolor=style["color"], markeredgewidth=max(1.0, 0.7 * lw), zorder=3)
        return
    if err:
        es = [e for e, f in zip(err, flags) if f]
        m = min(len(xs), len(es))
        bars = ax.errorbar(xs[:m], ys[:m], yerr=es[:m], fmt="none", ecolor=MARK_GREY,
                           elinewidth=max(0.5, lw * 0.5), capsize=0)
        for col in bars[2]:
            col.set_alpha(0.55)
    ax.plot(xs, ys, linestyle="none", marker="o", markersize=max(ms, 2.0), color=MARK_GREY,
            markeredgewidth=0)


def _setup_line_axes(ax, render, show_x=True):
    font_axis = render.get("axis_font_size") or 10
    font_tick = render.get("tick_font_size") or 9
    for v in render.get("vlines") or []:
        ax.axvline(v, color="0.45", linewidth=0.9, linestyle="--", zorder=1)
    xl = render.get("x_limits") or {}
    yl = render.get("y_limits") or {}
    if xl.get("bottom") is not None and xl.get("top") is not None and xl["bottom"] == xl["top"]:
        pass  # nothing sensible to show; matplotlib's automatic range stays
    else:
        ax.set_xlim(left=xl.get("bottom"), right=xl.get("top"))
    if yl.get("bottom") is not None and yl.get("top") is not None and yl["bottom"] != yl["top"]:
        ax.set_ylim(yl["bottom"], yl["top"])
    ax.set_ylabel(render.get("y_label") or "", fontsize=font_axis)
    if show_x:
        ax.set_xlabel(render.get("x_label") or "", fontsize=font_axis)
    ax.tick_params(labelsize=font_tick, labelbottom=show_x)
    ax.grid(False)


def _line_panel(fig, render, weight, show_x=True, sharex=None, marks=None):
    ax = fig.add_axes([0.1, 0.1, 0.6, 0.8], sharex=sharex)
    handles, note = _draw_lines(ax, render, marks)
    _setup_line_axes(ax, render, show_x)
    entries = _legend_entries(render, handles) if render.get("legend_show") else []
    if note:  # shown even without a legend: the mark must be told
        entries.insert(len(handles), note)
    headers = list(zip(render.get("header_x_positions") or [], render.get("headers") or []))
    return _Panel(ax, weight, entries, render.get("legend_font_size") or 9, headers,
                  render.get("header_font_size") or 10, show_x)


def _finish_ticks(panels, renders):
    for p, r in zip(panels, renders):
        _tick_interval(p.ax, r.get("x_tick_interval") or 0, r.get("tick_font_size") or 9,
                       p.ax.get_window_extent().width)


def plot_figure(render: dict[str, Any], marks: Any = None) -> Figure:
    """The figure of a render: figure_width x figure_height inches at
    figure_dpi (rounded to whole pixels); a combined render's is
    combined_figure(). marks: the render's marks.LineMarks (the points of
    its lines that are not measurements), or None."""
    render = unwrap(render)
    if is_combined_render(render):
        return combined_figure(render, marks)
    with matplotlib.rc_context(_RC), warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)
        fig = _new_figure(render["figure_width"], render["figure_height"], render["figure_dpi"])
        panel = _line_panel(fig, render, 1.0, marks=marks)
        _finish_ticks([panel], [render])
        _arrange(fig, [panel])
        _finish_ticks([panel], [render])
        return fig


def draw_plot(render: dict[str, Any], stem: str, formats: Sequence[str] = FORMATS, marks: Any = None) -> list[str]:
    """Writes the picture of a render (plot_figure); returns the paths."""
    return _write(plot_figure(render, marks), stem, formats)


def _align_ylabels(axes):
    """Puts the y labels of stacked axes (which share left and width) in one
    column, the column of the label furthest left."""
    renderer = axes[0].figure.canvas.get_renderer()
    right = min(ax.yaxis.label.get_window_extent(renderer).x1 for ax in axes)
    for ax in axes:
        box = ax.get_window_extent(renderer)
        ax.yaxis.set_label_coords((right - box.x0) / box.width, 0.5)


def combined_figure(render: dict[str, Any], marks: Any = None) -> Figure:
    """The figure of a combined render: the PSR half over the OCR half on one
    time axis. It is as wide as the wider half and as high as both, at the top
    half's dpi; each half gets height in proportion to its own figure height.
    marks: None, or {"top": ..., "bottom": ...} with each half's LineMarks."""
    render = unwrap(render)
    marks = marks or {}
    top, bottom = render["top"], render["bottom"]
    with matplotlib.rc_context(_RC), warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)
        width = max(top["figure_width"], bottom["figure_width"])
        height = top["figure_height"] + bottom["figure_height"]
        fig = _new_figure(width, height, top["figure_dpi"])
        upper = _line_panel(fig, top, top["figure_height"], show_x=False, marks=marks.get("top"))
        lower = _line_panel(fig, bottom, bottom["figure_height"], sharex=upper.ax, marks=marks.get("bottom"))
        # The bottom half took the top half's x limits; with a shared axis the
        # automatic range covers both halves' times.
        _finish_ticks([lower], [bottom])
        _arrange(fig, [upper, lower])
        _finish_ticks([lower], [bottom])
        _align_ylabels([upper.ax, lower.ax])
        return fig


def draw_combined_plot(render: dict[str, Any], stem: str, formats: Sequence[str] = FORMATS,
                       marks: Any = None) -> list[str]:
    """Writes the picture of a combined render (combined_figure)."""
    return _write(combined_figure(render, marks), stem, formats)


# ----------------------------------------------------------------------------
# Grouped bar plots


def bars_figure(bars: dict[str, Any]) -> Figure:
    """The figure of a grouped bar render: one bar per visible group in each
    category, with error bars, the single values as points and the printed
    values, at the bar render's own figure size and dpi."""
    with matplotlib.rc_context(_RC), warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)
        w = bars.get("figure_width") or 6
        h = bars.get("figure_height") or 4
        dpi = bars.get("figure_dpi") or 100
        fig = _new_figure(w, h, dpi)
        ax = fig.add_axes([0.1, 0.1, 0.6, 0.8])
        handles = _draw_bar_groups(ax, bars)
        font_axis = bars.get("axis_font_size") or 10
        ax.set_ylabel(bars.get("y_label") or "", fontsize=font_axis)
        ax.tick_params(labelsize=bars.get("tick_font_size") or 9)
        ax.axhline(0, color="0.3", linewidth=0.8)
        entries = []
        if bars.get("legend_show"):
            entries = list(handles)
            desc = bars.get("legend_description") or ""
            if desc.strip():
                entries.append((Line2D([], [], linestyle="none"), desc))
            if bars.get("error_bars"):
                note = captions.se_note(bars.get("group_names") or [], points=bool(bars.get("display_data_points")))
                if note:
                    entries.append(_legend_note(note))
        panel = _Panel(ax, 1.0, entries, bars.get("legend_font_size") or 9)
        _arrange(fig, [panel])
        return fig


def draw_bars(bars: dict[str, Any], stem: str, formats: Sequence[str] = FORMATS) -> list[str]:
    """Writes the picture of a grouped bar render (bars_figure); nothing for
    an empty one (returns [])."""
    return _write(bars_figure(bars), stem, formats) if has_bars(bars) else []


def _draw_bar_groups(ax, bars):
    categories = bars.get("categories") or []
    data = bars.get("data") or []
    errors = bars.get("error_bars") or []
    labels = bars.get("labels") or []
    positions = bars.get("bar_value_y_positions") or []
    points = bars.get("points") or []
    colors = bars.get("colors") or []
    visible = bars.get("visibilities") or []
    names = bars.get("legend_labels") or bars.get("group_names") or []
    fill = bars.get("fill")
    show_values = bars.get("display_bar_values")
    show_points = bars.get("display_data_points")
    value_font = bars.get("label_font_size") or 9

    shown = [g for g in range(len(data)) if _item(visible, g, True)]
    slot = 0.8 / max(1, len(shown))
    ys = [0.0]
    handles = []
    for k, g in enumerate(shown):
        color = _color(_item(colors, g), g)
        row = data[g]
        xs = [c - 0.4 + slot * (k + 0.5) for c in range(len(row))]
        face = color if fill else "none"
        ax.bar(xs, row, width=slot * 0.92, color=face, edgecolor=color, linewidth=1.2, zorder=2)
        err = _item(errors, g)
        if err:
            ax.errorbar(xs[:len(err)], row[:len(err)], yerr=err, fmt="none", ecolor="0.15",
                        elinewidth=1.0, capsize=3, zorder=3)
            ys += [v + e for v, e in zip(row, err)] + [v - e for v, e in zip(row, err)]
        ys += row
        # Highest and lowest single value of each bar, so that a printed value
        # above (or below) the bar clears its points.
        extremes = [(None, None)] * len(xs)
        if show_points:
            px, py = [], []
            for c, columns in enumerate(_item(points, g, []) or []):
                values = [v for column in columns for v in column]
                if c < len(xs) and values:
                    extremes[c] = (min(values), max(values))
                for j, column in enumerate(columns):
                    for v in column:
                        px.append(xs[c] + (j - 1) * slot * 0.22)
                        py.append(v)
            if px:
                ax.scatter(px, py, s=12, facecolor="white" if fill else color, edgecolor="0.1",
                           linewidth=0.7, zorder=4)
                ys += py
        if show_values:
            for c, text in enumerate(_item(labels, g, []) or []):
                if not text or c >= len(xs):
                    continue
                y = _item(_item(positions, g, []), c, row[c] if c < len(row) else 0.0)
                low, high = extremes[c]
                if y > 0 and high is not None:
                    y = max(y, high)
                elif y < 0 and low is not None:
                    y = min(y, low)
                ax.annotate(text, xy=(xs[c], y), xytext=(0, 2 if y >= 0 else -2), textcoords="offset points",
                            ha="center", va="bottom" if y >= 0 else "top", fontsize=value_font,
                            zorder=5, annotation_clip=False)
                ys.append(y)
        handles.append((Patch(facecolor=face, edgecolor=color, linewidth=1.2), _item(names, g, "group %d" % (g + 1))))
    ax.set_xticks(range(len(categories)))
    ax.set_xticklabels(categories)
    ax.set_xlim(-0.6, len(categories) - 0.4)
    lo, hi = min(ys), max(ys)
    span = (hi - lo) or (abs(hi) or 1.0)
    # Room above (and below) the bars for the printed values.
    ax.set_ylim(lo - 0.12 * span if lo < 0 else 0.0, hi + 0.14 * span if hi > 0 else 0.05 * span)
    return handles


# ----------------------------------------------------------------------------
# Tables

_scratch = None


def _text_width(text, prop):
    global _scratch
    if _scratch is None:
        _scratch = RendererAgg(8, 8, TABLE_DPI)
    w, _, _ = _scratch.get_text_width_height_descent(text, prop, ismath=False)
    return w


def _wrap(text, width_px, prop):
    """Breaks a cell's text by words so that each line fits the column; a word
    longer than the column stays whole on its own line."""
    out = []
    for para in text.split("\n"):
        line = ""
        for word in para.split(" "):
            trial = word if not line else line + " " + word
            if line and _text_width(trial, prop) > width_px:
                out.append(line)
                line = word
            else:
                line = trial
        out.append(line)
    return out


def table_figure(table: dict[str, Any], font_size: float = TABLE_FONT_SIZE, caption: str = "") -> Figure:
    """The figure of a table at 100 dpi: columns as wide as their pixel
    widths (or their text where the table has none), header row shaded,
    texts wrapped to their columns, as high as the rows need; the caption
    (what the values and tests are) under it, wrapped to its width."""
    headers, rows, anchors, widths = table_cells(table)
    with matplotlib.rc_context(_RC):
        regular = FontProperties(size=font_size)
        bold = FontProperties(size=font_size, weight="bold")
        padx, pady = 6.0, 4.0
        line_h = font_size * TABLE_DPI / 72.0 * 1.3
        cols = []
        for c in range(len(headers)):
            if widths[c] is None:
                texts = [headers[c]] + [r[c] for r in rows]
                natural = max(_text_width(t, bold) for t in texts if t) if any(texts) else 20
                widths[c] = min(300, natural + 2 * padx)
            cols.append(widths[c])
        grid = [[_wrap(headers[c], cols[c] - 2 * padx, bold) for c in range(len(cols))]]
        grid += [[_wrap(r[c], cols[c] - 2 * padx, regular) for c in range(len(cols))] for r in rows]
        heights = [max(len(cell) for cell in row) * line_h + 2 * pady for row in grid]
        W = sum(cols) + 2
        small = FontProperties(size=font_size - 1, style="italic")
        caption_lines = _wrap(caption, W - 2 * padx, small) if caption else []
        caption_h = len(caption_lines) * (font_size - 1) * TABLE_DPI / 72.0 * 1.3 + 2 * pady if caption_lines else 0
        table_h = sum(heights) + 2
        H = table_h + caption_h
        fig = _new_figure(W / TABLE_DPI, H / TABLE_DPI, TABLE_DPI)
        fig.patch.set_facecolor("white")

        def box(x, y, w, h, **kw):
            fig.add_artist(Rectangle((x / W, 1 - (y + h) / H), w / W, h / H, transform=fig.transFigure, **kw))

        box(1, 1, W - 2, heights[0], facecolor="0.9", edgecolor="none")
        y = 1.0
        for r, row in enumerate(grid):
            if r > 1 and r % 2 == 0:
                box(1, y, W - 2, heights[r], facecolor="0.97", edgecolor="none")
            x = 1.0
            for c, lines in enumerate(row):
                anchor = anchors[c]
                if anchor in ("w", "nw", "sw"):
                    tx, ha = x + padx, "left"
                elif anchor in ("e", "ne", "se"):
                    tx, ha = x + cols[c] - padx, "right"
                else:
                    tx, ha = x + cols[c] / 2.0, "center"
                fig.text(tx / W, 1 - (y + pady) / H, "\n".join(lines), ha=ha, va="top",
                         fontproperties=bold if r == 0 else regular, linespacing=1.3)
                x += cols[c]
            y += heights[r]
            fig.add_artist(Line2D([0, 1], [1 - y / H] * 2, transform=fig.transFigure,
                                  color="0.55" if r == 0 else "0.85", linewidth=0.8))
        fig.add_artist(Rectangle((0.5 / W, (caption_h + 0.5) / H), 1 - 1 / W, (table_h - 1) / H,
                                 transform=fig.transFigure, facecolor="none", edgecolor="0.55", linewidth=1.0))
        if caption_lines:
            fig.text(padx / W, 1 - (table_h + pady) / H, "\n".join(caption_lines), ha="left", va="top",
                     fontproperties=small, linespacing=1.3, color="0.25")
        return fig


def draw_table(table: dict[str, Any], stem: str, formats: Sequence[str] = FORMATS,
               font_size: float = TABLE_FONT_SIZE, caption: str = "") -> list[str]:
    """Writes the picture of a table (table_figure); nothing for an empty
    one (returns [])."""
    return _write(table_figure(table, font_size, caption), stem, formats) if has_table(table) else []


# ----------------------------------------------------------------------------
# Everything of one render


def _extras(render, part, stem, formats, tables):
    prefix = stem + ("-" + part if part else "")
    pictures = []
    if tables and has_table(render.get("ss_table")):
        caption = captions.table_picture_caption(render["ss_table"], "steady_state")
        pictures.append(Picture(part, "table", draw_table(render["ss_table"], prefix + "-table", formats,
                                                          caption=caption)))
    if has_bars(render.get("grouped_bar_plot_render")):
        pictures.append(Picture(part, "bars", draw_bars(render["grouped_bar_plot_render"], prefix + "-bars", formats)))
    custom = render.get("custom_ave_pts_render")
    if custom:
        if tables and has_table(custom.get("ss_table")):
            caption = captions.table_picture_caption(custom["ss_table"], "windows")
            pictures.append(Picture(part, "windows-table",
                                    draw_table(custom["ss_table"], prefix + "-windows-table", formats,
                                               caption=caption)))
        if has_bars(custom.get("grouped_bar_plot_render")):
            pictures.append(Picture(part, "windows-bars",
                                    draw_bars(custom["grouped_bar_plot_render"], prefix + "-windows-bars", formats)))
    return pictures


def draw(obj: Any, stem: str, formats: Sequence[str] = FORMATS, tables: bool = True,
         marks: Any = None) -> list[Picture]:
    """Draws a render (or the reply that carries it) with everything that
    belongs to it: the plot at stem.*, then, where the render has them, its
    tables (stem-table.*, stem-windows-table.*) and bar plots (stem-bars.*,
    stem-windows-bars.*); for a combined render the files of each half carry
    -top or -bottom (stem-bottom-table.*). Returns the Pictures written, the
    plot first. With tables=False the table pictures are skipped (for callers
    that show the tables as text). marks: the points that are not
    measurements (marks.render_marks), drawn apart; None draws every point
    alike."""
    render = unwrap(obj)
    if is_combined_render(render):
        pictures = [Picture("", "plot", draw_combined_plot(render, stem, formats, marks))]
        for part in ("top", "bottom"):
            pictures += _extras(render[part], part, stem, formats, tables)
        return pictures
    return [Picture("", "plot", draw_plot(render, stem, formats, marks))] + _extras(render, "", stem, formats, tables)


def _draw_task(task):
    return draw(*task)


def _cost(obj):
    """A rough drawing cost of a render, to hand out the big ones first."""
    try:
        render = unwrap(obj)
    except ValueError:
        return 0
    halves = [render["top"], render["bottom"]] if is_combined_render(render) else [render]
    cost = 0
    for half in halves:
        cost += sum(len(c) for c in half.get("channels") or []) + 2000
        cost += 3000 * has_bars(half.get("grouped_bar_plot_render"))
        cost += 3000 * bool(half.get("custom_ave_pts_render"))
    return cost


def draw_many(tasks: Iterable[tuple[Any, ...]], jobs: int | None = None) -> list[list[Picture]]:
    """Draws many renders: tasks are (render or reply, stem, formats, tables)
    tuples, or with the render's marks as a fifth item, the result a list of
    draw() results in the same order. With more
    than one job the drawing runs in worker processes of a fork server that
    has matplotlib loaded (no worker is forked from this process, which may
    hold threads); the costliest renders go first so that the workers
    finish together."""
    tasks = list(tasks)
    jobs = min(jobs or os.cpu_count() or 1, len(tasks))
    if jobs <= 1:
        return [_draw_task(t) for t in tasks]
    from .workers import process_context

    order = sorted(range(len(tasks)), key=lambda i: -_cost(tasks[i][0]))
    with process_context().Pool(jobs) as pool:
        drawn = pool.map(_draw_task, [tasks[i] for i in order], chunksize=1)
    results = [None] * len(tasks)
    for i, result in zip(order, drawn):
        results[i] = result
    return results


# ----------------------------------------------------------------------------
# The command

COMMAND_HELP = """Draws plot renders of the engine as PNG and SVG pictures.

    qdp-preview RENDER.json [RENDER.json ...] [--out DIR]
    qdp-preview --session examples/demo_session.txt --out DIR

A RENDER.json file holds a compute plot or compute combined plot reply (the
"render" inside it is drawn) or a render on its own; its pictures are named
after the file. With --session the script is replayed through the Python
client (one request per line, as qdp-replay reads it: $EXAMPLES is the
script's folder, $OUT the folder that keeps the files the session writes,
DIR/files unless --files names another) and every render of a compute plot
(index 20) and compute combined plot (23) reply is drawn, named by plot id
and plot name, such as 06-ocr-ave.png; a plot computed again later in the
session gets -2, -3...

Besides the plot, a render's steady-state table, user-selected window table
and bar plots get pictures of their own (06-ocr-ave-table.png,
06-ocr-ave-bars.png, ...); see the module's help for their sizes.
Requests that fail are listed and the replay goes on.
"""


def main(argv: Sequence[str] | None = None, prog: str = "qdp-preview") -> int:
    """qdp-preview: draws renders of saved replies, or of a session script's
    plot replies (see the command's help)."""
    import argparse
    import json
    import sys
    import time

    from . import cli
    from .replay import name_renders, replay_renders

    ap = argparse.ArgumentParser(prog=prog, description=COMMAND_HELP,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("renders", nargs="*", help="render JSON files")
    ap.add_argument("--session", help="a session script to replay")
    ap.add_argument("--out", default=".", help="folder of the pictures (default: the current one)")
    ap.add_argument("--files", help="with --session: folder of the files the session writes (default: OUT/files)")
    ap.add_argument("--engine", default=None, help="the engine (default: $QDP_ENGINE, else qdp-engine on the search "
                    "path, else build/bin/qdp-engine of the checkout the client runs from)")
    ap.add_argument("--format", default="png,svg", help="comma-separated picture formats (default png,svg)")
    ap.add_argument("--jobs", type=int, default=0, help="drawing processes (default: one per core)")
    args = ap.parse_args(argv)
    if bool(args.renders) == bool(args.session):
        ap.error("give either render files or --session")
    formats = tuple(f for f in args.format.split(",") if f)
    engine = cli.engine_path(ap, args.engine) if args.session else None
    os.makedirs(args.out, exist_ok=True)
    started = time.monotonic()

    tasks, labels = [], []
    if args.session:
        files_dir = args.files or os.path.join(args.out, "files")
        os.makedirs(files_dir, exist_ok=True)
        renders, failures = replay_renders(args.session, engine, files_dir)
        print("replayed %s: %d plot render(s), %d failed request(s); files the session wrote are in %s"
              % (args.session, len(renders), failures, files_dir))
        for stem, plot_id, render in name_renders(renders):
            tasks.append((render, os.path.join(args.out, stem), formats, True))
            labels.append(stem)
    else:
        for path in args.renders:
            with open(path, encoding="utf-8") as f:
                obj = json.load(f)
            try:
                unwrap(obj)
            except ValueError as e:
                print("%s: the reply holds no render: %s" % (path, e), file=sys.stderr)
                return 1
            stem = os.path.splitext(os.path.basename(path))[0]
            tasks.append((obj, os.path.join(args.out, stem), formats, True))
            labels.append(stem)

    replayed = time.monotonic()
    results = draw_many(tasks, args.jobs or None)
    drawn = time.monotonic()
    count = 0
    for label, pictures in zip(labels, results):
        names = [os.path.basename(p) for pic in pictures for p in pic.paths]
        count += len(names)
        print("%s: %s" % (label, ", ".join(names)))
    print("%d file(s) in %s; drawing took %.2f s%s" % (
        count, os.path.abspath(args.out), drawn - replayed,
        ", the replay %.2f s" % (replayed - started) if args.session else ""))
    return 0


if __name__ == "__main__":
    import sys as _sys

    _sys.exit(main())
