"""The plots of the engine and what each of them is: the one table that the
commands, the report, the previews, the defaults and the description checker
read.

Ids 1 to 19 are the plots of an experiment, 20 to 31 those of a meta
analysis. The combined plots (16 to 19, 28 to 31) stack a PSR plot over an
OCR plot on one time axis; they are set, got and computed with the combined
plot requests and rendered as {"top": ..., "bottom": ...}.
"""

from __future__ import annotations

import enum
from dataclasses import dataclass
from typing import Any, Mapping, Sequence

__all__ = ["COMBINED_PLOT_IDS", "EXPERIMENT_PLOTS", "FAMILIES", "META_PLOTS", "PlotFamily", "PlotID",
           "family", "group_label", "group_members", "has_bars", "has_table", "is_combined", "plot_by_name",
           "table_cells", "table_groups", "table_text"]


class PlotID(enum.IntEnum):
    LIFETIME = 1
    DELTA_LIFETIME = 2
    O2 = 3
    O2_AVE = 4
    OCR = 5
    OCR_AVE = 6
    OCR_AVE_2 = 7
    OCR_FC = 8
    OCR_FC_AVE = 9
    OCR_FC_AVE_2 = 10
    CONC = 11
    PSR = 12
    PSR_AVE = 13
    PSR_FC = 14
    PSR_FC_AVE = 15
    OCR_AND_PSR = 16
    OCR_AVE_AND_PSR_AVE = 17
    OCR_FC_AND_PSR_FC = 18
    OCR_FC_AVE_AND_PSR_FC_AVE = 19
    META_OCR = 20
    META_OCR_AVE = 21
    META_OCR_FC = 22
    META_OCR_FC_AVE = 23
    META_PSR = 24
    META_PSR_AVE = 25
    META_PSR_FC = 26
    META_PSR_FC_AVE = 27
    META_OCR_AND_PSR = 28
    META_OCR_AVE_AND_PSR_AVE = 29
    META_OCR_FC_AND_PSR_FC = 30
    META_OCR_FC_AVE_AND_PSR_FC_AVE = 31


@dataclass(frozen=True)
class PlotFamily:
    """What a plot is.

    data:      what it is computed from: "ocr" (the lifetime export), "psr"
               (the concentration file) or "combined" (both); the keys of
               the meta analysis' availability reply
    kind:      the quantity on its y axis ("ocr_fc_ave"...), the key of its
               default labels; None for a combined plot
    average:   it draws replicate group averages with error bars
    windows:   it takes user-selected time windows, and its steady-state and
               window tables go into the summary
    halves:    a combined plot's (top, bottom) single plots
    channel_plot: the plot of the per-channel curves an average plot's
               groups average (OCR_AVE: OCR), for the tables' statistics
    """

    id: PlotID
    title: str
    slug: str
    meta: bool
    data: str
    kind: str | None
    average: bool
    windows: bool
    halves: tuple[PlotID, PlotID] | None
    channel_plot: PlotID | None = None

    @property
    def combined(self) -> bool:
        return self.halves is not None

    @property
    def collection_clock(self) -> bool:
        """Its time axis is the concentration file's collection times (the
        concentration and PSR plots), which a clock shift moves."""
        return self.data == "psr"

    @property
    def name(self) -> str:
        """The plot's key in descriptions and listings: ocr_fc_ave."""
        return self.id.name.lower()


_WORDS = {"META": "meta", "O2": "O₂", "FC": "fractional change", "AVE": "average", "AND": "and",
          "LIFETIME": "lifetime", "DELTA": "delta", "CONC": "concentration", "2": "(second)"}

# The y quantity of each single plot; meta plots share their experiment's.
_KINDS = {
    PlotID.LIFETIME: "lifetime", PlotID.DELTA_LIFETIME: "delta_lifetime", PlotID.O2: "o2", PlotID.O2_AVE: "o2_ave",
    PlotID.OCR: "ocr", PlotID.OCR_AVE: "ocr_ave", PlotID.OCR_AVE_2: "ocr_ave", PlotID.OCR_FC: "ocr_fc",
    PlotID.OCR_FC_AVE: "ocr_fc_ave", PlotID.OCR_FC_AVE_2: "ocr_fc_ave", PlotID.CONC: "conc", PlotID.PSR: "psr",
    PlotID.PSR_AVE: "psr_ave", PlotID.PSR_FC: "psr_fc", PlotID.PSR_FC_AVE: "psr_fc_ave",
    PlotID.META_OCR: "ocr", PlotID.META_OCR_AVE: "ocr_ave", PlotID.META_OCR_FC: "ocr_fc",
    PlotID.META_OCR_FC_AVE: "ocr_fc_ave", PlotID.META_PSR: "psr", PlotID.META_PSR_AVE: "psr_ave",
    PlotID.META_PSR_FC: "psr_fc", PlotID.META_PSR_FC_AVE: "psr_fc_ave",
}

_HALVES = {
    PlotID.OCR_AND_PSR: (PlotID.PSR, PlotID.OCR),
    PlotID.OCR_AVE_AND_PSR_AVE: (PlotID.PSR_AVE, PlotID.OCR_AVE),
    PlotID.OCR_FC_AND_PSR_FC: (PlotID.PSR_FC, PlotID.OCR_FC),
    PlotID.OCR_FC_AVE_AND_PSR_FC_AVE: (PlotID.PSR_FC_AVE, PlotID.OCR_FC_AVE),
    PlotID.META_OCR_AND_PSR: (PlotID.META_PSR, PlotID.META_OCR),
    PlotID.META_OCR_AVE_AND_PSR_AVE: (PlotID.META_PSR_AVE, PlotID.META_OCR_AVE),
    PlotID.META_OCR_FC_AND_PSR_FC: (PlotID.META_PSR_FC, PlotID.META_OCR_FC),
    PlotID.META_OCR_FC_AVE_AND_PSR_FC_AVE: (PlotID.META_PSR_FC_AVE, PlotID.META_OCR_FC_AVE),
}

_CHANNEL_PLOTS = {
    PlotID.O2_AVE: PlotID.O2, PlotID.OCR_AVE: PlotID.OCR, PlotID.OCR_AVE_2: PlotID.OCR,
    PlotID.OCR_FC_AVE: PlotID.OCR_FC, PlotID.OCR_FC_AVE_2: PlotID.OCR_FC, PlotID.PSR_AVE: PlotID.PSR,
    PlotID.PSR_FC_AVE: PlotID.PSR_FC, PlotID.META_OCR_AVE: PlotID.META_OCR, PlotID.META_OCR_FC_AVE: PlotID.META_OCR_FC,
    PlotID.META_PSR_AVE: PlotID.META_PSR, PlotID.META_PSR_FC_AVE: PlotID.META_PSR_FC,
}

_WINDOWS = {PlotID.O2_AVE, PlotID.OCR_AVE, PlotID.OCR_AVE_2, PlotID.OCR_FC_AVE, PlotID.OCR_FC_AVE_2,
            PlotID.META_OCR_AVE, PlotID.META_OCR_FC_AVE}


def _family(plot_id: PlotID) -> PlotFamily:
    words = [_WORDS.get(w, w) for w in plot_id.name.split("_")]
    title = " ".join(words)
    halves = _HALVES.get(plot_id)
    kind = _KINDS.get(plot_id)
    data = "combined" if halves else ("psr" if kind in ("conc", "psr", "psr_ave", "psr_fc", "psr_fc_ave") else "ocr")
    return PlotFamily(id=plot_id, title=title[0].upper() + title[1:],
                      slug="%02d-%s" % (plot_id, plot_id.name.lower().replace("_", "-")),
                      meta=plot_id >= PlotID.META_OCR, data=data, kind=kind,
                      average=plot_id.name.endswith("AVE") or plot_id.name.endswith("AVE_2"),
                      windows=plot_id in _WINDOWS, halves=halves, channel_plot=_CHANNEL_PLOTS.get(plot_id))


FAMILIES: Mapping[PlotID, PlotFamily] = {p: _family(p) for p in PlotID}
EXPERIMENT_PLOTS: Sequence[PlotID] = tuple(p for p in PlotID if not FAMILIES[p].meta)
META_PLOTS: Sequence[PlotID] = tuple(p for p in PlotID if FAMILIES[p].meta)
COMBINED_PLOT_IDS = frozenset(p for p in PlotID if FAMILIES[p].combined)
_BY_NAME = {p.name.lower(): p for p in PlotID}


def family(plot_id: int) -> PlotFamily:
    """The family of a plot id; ValueError for an id no plot has."""
    try:
        return FAMILIES[PlotID(plot_id)]
    except ValueError:
        raise ValueError("no plot has the id %r (1 to 31)" % (plot_id,)) from None


def plot_by_name(name: str) -> PlotID | None:
    """The plot of a lower-case name (ocr_fc_ave), or None."""
    return _BY_NAME.get(name)


def is_combined(plot_id: int) -> bool:
    """Whether the plot id names a combined plot."""
    return plot_id in COMBINED_PLOT_IDS


# ----------------------------------------------------------------------------
# Tables of a render

def has_table(table: Mapping[str, Any] | None) -> bool:
    return bool(table) and bool(table.get("headers"))


def has_bars(bars: Mapping[str, Any] | None) -> bool:
    return bool(bars) and bool(bars.get("data")) and bool(bars.get("categories"))


def table_cells(table: Mapping[str, Any]) -> tuple[list[str], list[list[str]], list[str], list[int | None]]:
    """Headers, rows, anchors and pixel widths of a table, cut to the columns
    that have a header or any text: the engine pads the rows of group tables
    with empty cells that no column shows."""
    headers = list(table.get("headers") or [])
    rows = [list(r) for r in (table.get("rows") or [])]
    width = max([len(headers)] + [len(r) for r in rows])
    grid = [headers + [""] * (width - len(headers))] + [r + [""] * (width - len(r)) for r in rows]
    while width and all(not row[width - 1] for row in grid):
        width -= 1
    anchors = list(table.get("anchors") or [])
    widths = list(table.get("column_widths") or [])
    anchors = [anchors[c] if c < len(anchors) else ("w" if c == 0 else "center") for c in range(width)]
    widths = [widths[c] if c < len(widths) and widths[c] > 0 else None for c in range(width)]
    return grid[0][:width], [row[:width] for row in grid[1:]], anchors, widths


def table_text(table: Mapping[str, Any], indent: str = "", header_limit: int | None = None) -> list[str]:
    """A table of a render as aligned text columns with a rule under the
    headers. header_limit shortens long headers for a terminal: the group
    names of a meta analysis carry every pooled channel in parentheses."""
    headers, rows, _, _ = table_cells(table)
    if not headers and not rows:
        return []
    grid = [[_short_header(h, header_limit) for h in headers]] + rows
    grid = [[c.replace("\n", " ") for c in row] for row in grid]
    width = len(grid[0])
    sizes = [max(len(row[c]) for row in grid) for c in range(width)]
    lines = []
    for i, row in enumerate(grid):
        lines.append(indent + "  ".join(row[c].ljust(sizes[c]) for c in range(width)).rstrip())
        if i == 0:
            lines.append(indent + "  ".join("-" * s for s in sizes))
    return lines


def group_members(name: str) -> list[str]:
    """The members a group's name lists in its last parentheses: "Donor A
    (2, 3, 4)" gives ["2", "3", "4"], a meta group "Donor A (Day 1 Ch 2,
    Day 2 Ch 2)" ["Day 1 Ch 2", "Day 2 Ch 2"]; [] without a list."""
    name = name.replace("\n", " ").rstrip()
    if not name.endswith(")") or " (" not in name:
        return []
    return [m.strip() for m in name[name.rindex(" (") + 2:-1].split(",") if m.strip()]


def group_label(name: str) -> str:
    """A group's name without its list of members."""
    name = name.replace("\n", " ").rstrip()
    return name[:name.rindex(" (")] if name.endswith(")") and " (" in name else name


def table_groups(table: Mapping[str, Any]) -> list[str]:
    """The group names of a replicate table's headers (a mean, SE and
    TTest.P column per group, then "TTest.P, 2 groups"); [] for a table of
    channels."""
    headers = list(table.get("headers") or [])
    if len(headers) < 4 or headers[2] != "SE":
        return []
    return [headers[c] for c in range(1, len(headers) - 2, 3) if c + 1 < len(headers) and headers[c + 1] == "SE"]


def _short_header(text: str, limit: int | None) -> str:
    if limit is None:
        return text
    text = text.replace("\n", " ")
    if len(text) > limit and " (" in text:
        text = text[:text.index(" (")]
    return text if len(text) <= limit + 8 else text[:limit] + "…"

