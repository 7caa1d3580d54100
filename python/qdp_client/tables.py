"""The tables of the average plots as numbers: each group's per-channel
values, mean, SE, n and p-values, unrounded, from the per-channel curves the
group lines average; and, for a meta analysis, the same tables at the level
of experiments (each experiment's mean first).

The engine's tables show these numbers as three-figure texts; the tables
here are what result.json holds ("tables") and what scripts recompute from.
The engine's rules are followed exactly: the steady state of a period is
the mean of the 7 readings that end at the first reading of the next period
(the final period's at the last reading of the longest curve), a window's
value the mean of the readings from its start to its end; tests as the
engine runs them; rounding noise as zero. Needs scipy (stats).
"""

from __future__ import annotations

import math
from dataclasses import asdict, dataclass, field
from typing import Any, Mapping, Sequence

from . import stats
from .plots import FAMILIES, PlotID, group_label, group_members, table_groups

__all__ = ["Group", "Row", "Table", "TEST_NAMES", "average_plot_tables", "channel_curves", "experiment_table",
           "figures"]

TEST_NAMES = {
    "paired_channels": "paired Student's t-test against the previous period, over the same channels, two-sided",
    "pooled_channels": "Student's t-test with pooled variance between the two groups, over channels, two-sided",
    "paired_experiments": "paired Student's t-test against the previous period, over the same experiments, "
                          "two-sided",
    "paired_groups_experiments": "paired Student's t-test between the two groups, paired by experiment "
                                 "(every experiment holds both), two-sided",
    "welch_experiments": "Welch's unpaired t-test between the two groups, over experiments, two-sided",
}


@dataclass
class Group:
    name: str
    mean: float | None
    se: float | None
    n: int
    p_paired: float | None
    values: list[float | None]
    # What each value is of: the channel ("Ch 2", "Day 1 Ch 2") or the experiment.
    of: list[str] = field(default_factory=list)


@dataclass
class Row:
    label: str
    groups: list[Group]
    p_two_groups: float | None


@dataclass
class Table:
    plot_id: int
    plot: str
    kind: str            # "steady_state" or "windows"
    unit: str            # "channel" or "experiment"
    test_paired: str
    test_two_groups: str
    rows: list[Row]

    def to_json(self) -> dict[str, Any]:
        return asdict(self)

    def cells(self) -> dict[str, Any]:
        """The table as texts, headed and rounded as the engine's tables
        (three significant figures, "NA" where there is no number)."""
        names = [g.name for g in self.rows[0].groups] if self.rows else []
        headers = ["Substance" if self.kind == "steady_state" else "Window"]
        for name in names:
            headers += [name, "SE", "TTest.P"]
        headers.append("TTest.P, 2 groups")
        rows = []
        for r, row in enumerate(self.rows):
            cells = [row.label]
            for g in row.groups:
                cells += [figures(g.mean), figures(g.se), "" if r == 0 else figures(g.p_paired)]
            cells.append(figures(row.p_two_groups) if len(row.groups) == 2 else "")
            rows.append(cells)
        return {"headers": headers, "rows": rows}

    def group_counts(self) -> dict[str, tuple[int, int]]:
        """Per group, the least and the greatest n over the rows."""
        counts: dict[str, tuple[int, int]] = {}
        for row in self.rows:
            for g in row.groups:
                lo, hi = counts.get(g.name, (g.n, g.n))
                counts[g.name] = (min(lo, g.n), max(hi, g.n))
        return counts


def figures(v: float | None) -> str:
    """A number as the engine's tables show it: three significant figures,
    exponent form below 0.0001 and from 10000 up in magnitude; "NA" for
    none."""
    if v is None or not math.isfinite(v):
        return "NA"
    r = float("%.3g" % v)
    if r == 0:
        return "0"
    if 1e-4 <= abs(r) < 1e4:
        return ("%.6f" % r).rstrip("0").rstrip(".")
    return "%.3g" % r


def _finite(v: float | None) -> bool:
    return v is not None and math.isfinite(v)


def channel_curves(channel_render: Mapping[str, Any], groups: Sequence[str],
                   meta: bool) -> list[list[tuple[str, list[float]]]] | None:
    """Per group (by name, as the average plot's table heads it), the
    (channel, curve) pairs of its members from the channel plot's render
    drawn with the same settings; None when a member cannot be found."""
    lines = {}
    for name, curve in zip(channel_render.get("line_names") or [], channel_render.get("channels") or []):
        key = name.replace("\n", " ")
        key = key[:key.index(" (")] if " (" in key else key
        lines[key] = curve
    out = []
    for name in groups:
        members = group_members(name)
        if not members:
            return None
        found = []
        for m in members:
            key = m if meta else "Ch %s" % m
            if key not in lines:
                return None
            found.append((key, lines[key]))
        out.append(found)
    return out


def _period_indices(render: Mapping[str, Any], curves: Sequence[Sequence[float]]) -> list[int] | None:
    """The readings at which the steady state of each period ends: the
    first reading of the next period (on the plot's axis, where the x shift
    moves the data under the protocol), the last of the longest curve for
    the final period."""
    times = list(render.get("times") or [])
    starts = list(render.get("vlines") or [])
    longest = max((len(c) for c in curves), default=0)
    if not times or not starts or not longest:
        return None
    position = {t: i for i, t in enumerate(times)}
    indices = []
    for t in starts[1:]:
        if t not in position:
            return None
        indices.append(position[t])
    indices.append(longest - 1)
    return indices


def _rows(labels: Sequence[str], names: Sequence[str], values: Sequence[Sequence[Sequence[float | None]]],
          of: Sequence[Sequence[str]], tolerance: float, listed: Sequence[int]) -> list[Row]:
    """Rows of a channel table: values[r][g] are group g's per-channel
    values at row r (None: no data), tested as the engine tests them."""
    paired_runs = all(k >= 2 for k in listed)
    pooled_runs = len(names) == 2 and all(k >= 2 for k in listed)
    rows = []
    for r, label in enumerate(labels):
        groups = []
        for g, name in enumerate(names):
            cells = [stats.zero_noise(v, tolerance) for v in values[r][g]]
            s = stats.mean_se([v for v in cells if _finite(v)], tolerance)
            p = None
            if paired_runs and r > 0:
                pairs = [(c, p_) for c, p_ in zip(cells, [stats.zero_noise(v, tolerance) for v in values[r - 1][g]])
                         if _finite(c) and _finite(p_)]
                p = stats.paired_p([c for c, _ in pairs], [q for _, q in pairs], tolerance)
            groups.append(Group(name, s.mean, s.se, s.n, p, cells, list(of[g])))
        two = None
        if pooled_runs:
            a, b = ([v for v in grp.values if _finite(v)] for grp in groups)
            two = stats.pooled_p(a, b, tolerance)
        rows.append(Row(label, groups, two))
    return rows


def average_plot_tables(plot_id: PlotID, render: Mapping[str, Any], channel_render: Mapping[str, Any],
                        windows: Sequence[Mapping[str, str]] = ()) -> list[Table]:
    """The steady-state table of an average plot and its window table, as
    numbers over channels. `channel_render` is the plot of its per-channel
    curves (FAMILIES[plot_id].channel_plot) computed with the same settings;
    `windows` the plot's windows as set (label, start, end). [] when the
    render has no replicate table or its groups cannot be matched."""
    family = FAMILIES[PlotID(plot_id)]
    table = render.get("ss_table") or {}
    names = table_groups(table)
    if not names:
        return []
    per_group = channel_curves(channel_render, names, family.meta)
    if per_group is None:
        return []
    all_curves = [c for c in channel_render.get("channels") or [] if c]
    tolerance = stats.tolerance_of(all_curves)
    listed = [len(members) for members in per_group]
    of = [[m for m, _ in members] for members in per_group]
    out = []
    indices = _period_indices(render, [c for members in per_group for _, c in members] or all_curves)
    labels = [row[0] for row in table.get("rows") or []]
    if indices is not None and len(indices) == len(labels):
        values = [[[stats.steady_state(curve, i) if curve else None for _, curve in members] for members in per_group]
                  for i in indices]
        out.append(Table(int(plot_id), family.name, "steady_state", "channel", TEST_NAMES["paired_channels"],
                         TEST_NAMES["pooled_channels"], _rows(labels, names, values, of, tolerance, listed)))
    custom = (render.get("custom_ave_pts_render") or {}).get("ss_table") or {}
    window_labels = [row[0] for row in custom.get("rows") or []]
    if windows and len(windows) == len(window_labels):
        times = channel_render.get("times") or []
        values = []
        for w in windows:
            start, end = float(w["start"]), float(w["end"])
            values.append([[stats.window_mean(curve, times, start, end) if curve else None for _, curve in members]
                           for members in per_group])
        out.append(Table(int(plot_id), family.name, "windows", "channel", TEST_NAMES["paired_channels"],
                         TEST_NAMES["pooled_channels"], _rows(window_labels, names, values, of, tolerance, listed)))
    return out


def _experiment_of(channel: str, labels: Sequence[str]) -> str | None:
    """The experiment label a pooled channel ("Day 2 Ch 3") belongs to."""
    best = None
    for label in labels:
        if channel.startswith(label + " Ch ") and (best is None or len(label) > len(best)):
            best = label
    return best


def experiment_table(table: Table, labels: Sequence[str]) -> Table | None:
    """The same table with each experiment as one sample: per group and
    row, the mean of each experiment's channels (those with data), then the
    mean and SE over experiments, n = experiments with data; paired tests
    over experiments against the previous row; between two groups a paired
    test over experiments when every experiment holds both groups, else
    Welch's. None when a channel belongs to no experiment."""
    tolerance = 0.0  # the channel values are already cleared of rounding noise
    means: list[list[dict[str, float]]] = []  # [row][group] -> experiment -> mean
    for row in table.rows:
        per_group = []
        for g in row.groups:
            by_experiment: dict[str, list[float]] = {}
            for channel, v in zip(g.of, g.values):
                label = _experiment_of(channel, labels)
                if label is None:
                    return None
                if _finite(v):
                    by_experiment.setdefault(label, []).append(v)
            per_group.append({e: math.fsum(vs) / len(vs) for e, vs in by_experiment.items()})
        means.append(per_group)
    names = [g.name for g in table.rows[0].groups] if table.rows else []
    order = list(labels)
    holds_both = len(names) == 2 and all(
        set(means[r][0]) == set(means[r][1]) for r in range(len(table.rows)))
    rows = []
    for r, row in enumerate(table.rows):
        groups = []
        for g, name in enumerate(names):
            exps = [e for e in order if e in means[r][g]]
            values = [means[r][g][e] for e in exps]
            s = stats.mean_se(values, tolerance)
            p = None
            if r > 0:
                both = [e for e in exps if e in means[r - 1][g]]
                p = stats.paired_p([means[r][g][e] for e in both], [means[r - 1][g][e] for e in both], tolerance)
            groups.append(Group("%s (%s)" % (group_label(name), ", ".join(exps)), s.mean, s.se, s.n, p,
                                values, exps))
        two = None
        if len(names) == 2:
            if holds_both:
                both = [e for e in order if e in means[r][0] and e in means[r][1]]
                two = stats.paired_p([means[r][0][e] for e in both], [means[r][1][e] for e in both], tolerance)
            else:
                two = stats.welch_p(list(means[r][0].values()), list(means[r][1].values()), tolerance)
        rows.append(Row(row.label, groups, two))
    return Table(table.plot_id, table.plot, table.kind, "experiment", TEST_NAMES["paired_experiments"],
                 TEST_NAMES["paired_groups_experiments"] if holds_both else TEST_NAMES["welch_experiments"], rows)
