"""Which drawn readings are not measurements.

Two kinds of point on a plot are numbers the engine made, not readings:

- **Padding of the meta alignment.** A meta analysis aligns every
  experiment's OCR on its front KCN time: each OCR list gets copies of its
  last value at the end, up to D points after KCN (D: the greatest KCN
  duration, longest OCR list minus front KCN, over the experiments), then
  copies of its first value at the start, up to the length N of the longest
  list (methods, section 20). Meta OCR plots (20 to 23 and the lower halves
  of 28 to 31) draw those copies.
- **Filled concentrations.** With the missing-data method
  "interpolate_using_slope" a missing value of the concentration file is put
  on the line through its channel's nearest measurements (methods, section
  10). Concentration and PSR plots (11 to 19 and 24 to 31, upper halves of
  the combined ones) draw the filled values.

A point of a channel line is marked when it is such a value, or when the
plot's trailing moving average reaches one; a point of a group average when
any channel that the average takes has a marked value there.

Here the marks are computed, without matplotlib: `alignment_padding` is the
padding rule, `experiment_sources` and `meta_sources` read what the marks
need from an engine, `render_marks` turns them into one mask per line of a
render (LineMarks, which preview.draw takes), `mark_plots` does all that for
the plots of a report or an analysis run.
"""

from __future__ import annotations

import os
import tempfile
import textwrap
from dataclasses import dataclass, field
from typing import Any, Mapping, Sequence

from .engine import Engine
from .errors import QdpError
from .plots import FAMILIES, PlotID

__all__ = ["Alignment", "LineMarks", "Sources", "alignment_padding", "experiment_sources", "mark_plots",
           "meta_sources", "notes", "render_marks"]

CHANNELS = 8  # channel positions per experiment

GREY = "grey"      # padding: drawn grey, small, not joined to the line
HOLLOW = "hollow"  # filled concentrations: hollow markers on the line

# By style, and whether a marked point may also be one that includes such a
# value (an average, or a line smoothed over more than one point).
NOTES = {
    (GREY, False): "grey: padded by the KCN alignment (copies of an experiment's first or last OCR value, "
                   "not readings)",
    (GREY, True): "grey: includes readings padded by the KCN alignment",
    (HOLLOW, False): "hollow: readings missing in the concentration file, interpolated/extrapolated",
    (HOLLOW, True): "hollow: includes readings missing in the concentration file, interpolated/extrapolated",
}

FILLING_METHOD = "interpolate_using_slope"


@dataclass(frozen=True)
class LineMarks:
    """The marked points of a render's lines: masks[i] is None or one flag
    per point of line i (True: not a measurement); style GREY or HOLLOW;
    note the sentence that tells what the mark means."""

    masks: tuple[tuple[bool, ...] | None, ...]
    style: str
    note: str

    def legend_note(self, width: int = 30) -> str:
        return textwrap.fill(self.note, width)


@dataclass(frozen=True)
class Alignment:
    """The padding of a KCN-aligned OCR pool: padding[e][c] is (copies at
    the start, copies at the end) of channel c of experiment e, (0, 0) for a
    channel without OCR; length is N, kcn the meta KCN (N - D)."""

    padding: tuple[tuple[tuple[int, int], ...], ...]
    length: int
    kcn: int


def alignment_padding(experiments: Sequence[tuple[int, Sequence[int]]]) -> Alignment:
    """The padding the meta analysis adds, from each experiment's front KCN
    time and the length of each of its OCR lists (0: a channel without
    OCR), as the engine pools them: end copies up to D points after KCN,
    same for every list of an experiment, then front copies up to N."""
    def duration(kcn, lengths):
        longest = max(lengths, default=0)
        return longest - kcn if longest else 0

    greatest = max((duration(k, ls) for k, ls in experiments), default=0)
    ends = [greatest - duration(k, ls) for k, ls in experiments]
    length = max((n + end for (_, ls), end in zip(experiments, ends) for n in ls if n), default=0)
    padding = tuple(tuple((length - n - end, end) if n else (0, 0) for n in ls)
                    for (_, ls), end in zip(experiments, ends))
    return Alignment(padding, length, length - greatest)


@dataclass
class Sources:
    """What is not measured in the data of one analysis, by channel
    position (8 per experiment: experiment e, channel c is 8e + c).

    groups:  the positions each replicate group averages, less the unused
             channels, in the engine's order (that of the plots' filtered
             flags)
    padding: position -> (front copies, end copies) of a meta OCR pool
    length:  N, the length of the pool's lists (0: no alignment)
    filled:  position -> collection times (of the file, before any x shift)
             whose concentration was filled"""

    groups: list[list[int]] = field(default_factory=list)
    padding: dict[int, tuple[int, int]] = field(default_factory=dict)
    length: int = 0
    filled: dict[int, frozenset[int]] = field(default_factory=dict)


# ----------------------------------------------------------------------------
# Reading them from an engine

def _filled(engine: Engine) -> dict[int, frozenset[int]]:
    """Channel -> collection times filled by the PSR analysis of the loaded
    experiment (none unless its method fills; a channel without any value
    holds no data and is not filled)."""
    if engine.get_conc_info().get("missing_data_handling_method") != FILLING_METHOD:
        return {}
    conc = engine.get_concentration()
    times = conc.get("times") or []
    out = {}
    for c, values in enumerate(conc.get("channels") or []):
        values = values or []
        if any(v is not None for v in values):
            missing = frozenset(t for t, v in zip(times, values) if v is None)
            if missing:
                out[c] = missing
    return out


def _unused(info: Mapping[str, Any]) -> set[int]:
    return set(((info.get("groups") or {}).get("unused") or {}).get("channels") or [])


def experiment_sources(engine: Engine) -> Sources:
    """The sources of the experiment loaded in the engine: its replicate
    groups and the concentrations its PSR analysis fills."""
    info = engine.get_exp_info()
    unused = _unused(info)
    groups = [[c for c in (g.get("channels") or []) if c not in unused]
              for g in (info.get("groups") or {}).get("replicates") or []]
    return Sources(groups=groups, filled=_filled(engine))


def meta_sources(engine: Engine) -> Sources:
    """The sources of the meta analysis in the engine: each pooled
    experiment is saved (meta export iaf) and read in a scratch engine for
    its front KCN, its OCR list lengths (one value per recorded point), its
    unused channels and its filled concentrations."""
    info = engine.meta_get_info()
    count = len(info.get("iaf_file_names") or [])
    lists, unused, filled = [], [], {}
    with tempfile.TemporaryDirectory(prefix="qdp-marks-") as folder, Engine(engine.path) as scratch:
        for e in range(count):
            path = os.path.join(folder, "experiment-%d.json" % (e + 1))
            engine.meta_export_iaf(e, path)
            scratch.load_iaf(path)
            kcn = scratch.get_lifetime_info()["kcn"][0]
            lifetimes = scratch.get_lifetime().get("channels") or []
            lengths = [len(lifetimes[c] or []) if c < len(lifetimes) else 0 for c in range(CHANNELS)]
            lists.append((kcn, lengths))
            unused.append(_unused(scratch.get_exp_info()))
            for c, times in _filled(scratch).items():
                filled[CHANNELS * e + c] = times
    alignment = alignment_padding(lists)
    padding = {CHANNELS * e + c: pad for e, channels in enumerate(alignment.padding)
               for c, pad in enumerate(channels) if pad != (0, 0)}
    groups = [[CHANNELS * e + c for e, channels in enumerate(g.get("experiments") or []) if e < count
               for c in channels or [] if c not in unused[e]] for g in info.get("replicates") or []]
    return Sources(groups=groups, padding=padding, length=alignment.length, filled=filled)


# ----------------------------------------------------------------------------
# Masks of a render

def _whole(text: Any, default: int) -> int:
    try:
        return int(float(text))
    except (TypeError, ValueError):
        return default


def _kept(groups: Sequence[Sequence[int]], filtered: Any) -> list[list[int]]:
    """The positions each group's average takes: all of them without
    filtered flags, else those flagged true (flags past the channels, and
    channels past the flags, are dropped, as the engine drops them)."""
    if not filtered:
        return [list(g) for g in groups]
    out = []
    for g, channels in enumerate(groups):
        flags = (filtered[g] if g < len(filtered) else None) or []
        out.append([c for c, keep in zip(channels, flags) if keep])
    return out


def _trail(flags: Sequence[bool], width: int) -> list[bool]:
    """Flags of a trailing moving average over width points: a point is
    marked when any of the points it averages is."""
    out, last = [], None
    for j, flag in enumerate(flags):
        if flag:
            last = j
        out.append(last is not None and j - last < width)
    return out


def line_masks(count: int, members: Sequence[Sequence[int]] | None, flags_of: Any,
               smoothing: int = 1) -> tuple[tuple[bool, ...] | None, ...]:
    """One mask per line of a render with `count` lines: members[i] are the
    positions behind line i (None: line i is position i), flags_of(position)
    their flags per point (None: nothing marked). A line's mask is the "or"
    of its members' flags, spread over the smoothing window; None when
    nothing of it is marked."""
    masks = []
    for i in range(count):
        positions = [i] if members is None else (members[i] if i < len(members) else [])
        combined = None
        for p in positions:
            flags = flags_of(p)
            if flags is None:
                continue
            combined = list(flags) if combined is None else [a or b for a, b in zip(combined, flags)]
        if combined is not None and smoothing > 1:
            combined = _trail(combined, smoothing)
        masks.append(tuple(combined) if combined is not None and any(combined) else None)
    return tuple(masks)


def _single_marks(plot_id: PlotID, render: Mapping[str, Any], settings: Mapping[str, Any],
                  sources: Sources) -> LineMarks | None:
    fam = FAMILIES[plot_id]
    lines = render.get("channels") or []
    times = render.get("times") or []
    n = len(times)
    settings = settings or {}
    if fam.average:
        members = _kept(sources.groups, settings.get("filtered"))
        if len(members) != len(lines):
            return None  # lines that are not the replicate groups: nothing to tell
    else:
        members = None
    smoothing = max(1, _whole(settings.get("smoothing_amount"), 1))
    if fam.data == "psr":
        if not sources.filled:
            return None
        # Collection time t is drawn at t + x shift. The PSR averages and
        # every meta PSR plot are not smoothed.
        shift = _whole(settings.get("x_shift"), 0)
        if fam.average or fam.meta:
            smoothing = 1

        def flags_of(p):
            filled = sources.filled.get(p)
            return [t - shift in filled for t in times] if filled else None
        style = HOLLOW
    elif fam.meta and fam.kind and fam.kind.startswith("ocr"):
        if not sources.padding or n != sources.length:
            return None

        def flags_of(p):
            pad = sources.padding.get(p)
            if pad is None:
                return None
            front, end = pad
            return [j < front or j >= n - end for j in range(n)]
        style = GREY
    else:
        return None
    masks = line_masks(len(lines), members, flags_of, smoothing)
    if not any(masks):
        return None
    return LineMarks(masks, style, NOTES[(style, fam.average or smoothing > 1)])


def render_marks(plot_id: int, render: Mapping[str, Any], settings: Mapping[str, Any],
                 sources: Sources) -> LineMarks | dict[str, LineMarks | None] | None:
    """The marks of a render: LineMarks (or None) for a single plot, a dict
    with "top" and "bottom" (None when neither half has any) for a combined
    one. settings are the plot's stored settings (get plot, or get combined
    plot's {"top", "bottom"}): its smoothing, x shift and filtered flags."""
    fam = FAMILIES[PlotID(plot_id)]
    if fam.combined:
        halves = {part: _single_marks(half, render[part], (settings or {}).get(part) or {}, sources)
                  for part, half in zip(("top", "bottom"), fam.halves)}
        return halves if any(halves.values()) else None
    return _single_marks(fam.id, render, settings, sources)


def notes(marks: Any) -> list[str]:
    """The sentences of a render's marks (single or combined), each once."""
    if marks is None:
        return []
    parts = marks.values() if isinstance(marks, dict) else [marks]
    out = []
    for m in parts:
        if m is not None and m.note not in out:
            out.append(m.note)
    return out


def mark_plots(engine: Engine, plots: Sequence[Any], meta: bool) -> str:
    """Sets .marks on each plot (objects with .id, .render and .marks, as
    report.Plot) of the analysis in the engine. Returns "" or why the marks
    could not be read (the plots then have none)."""
    drawn = [p for p in plots if p.render is not None]
    if not drawn:
        return ""
    try:
        sources = meta_sources(engine) if meta else experiment_sources(engine)
        for p in drawn:
            settings = engine.get_combined_plot(p.id) if FAMILIES[p.id].combined else engine.get_plot(p.id)
            p.marks = render_marks(p.id, p.render, settings, sources)
    except (QdpError, OSError, KeyError, IndexError, TypeError) as e:
        for p in drawn:
            p.marks = None
        return "padded and filled readings could not be told apart from measurements: %s" % e
    return ""
