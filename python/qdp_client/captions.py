"""What every table and picture with statistics says about its numbers: the
rule of the values, mean ± SE with its n, the tests and the unit. The
summary, the report and the pictures show the same texts. No scipy here:
the n come from the groups' names, which list their channels."""

from __future__ import annotations

from typing import Any, Mapping, Sequence

from .plots import FAMILIES, PlotID, group_label, group_members, table_groups

__all__ = ["bars_caption", "channel_table_caption", "counts_text", "line_caption", "se_note", "table_caption",
           "table_picture_caption"]

STEADY_STATE_RULE = ("the steady state (the mean of the 7 readings that end at the first reading of the next period; "
                     "for the final period, at the last reading)")
WINDOW_RULE = "the window mean (the mean of the readings from the window's start to its end, both included)"
ENGINE_TESTS = ("TTest.P: paired Student's t-test against the previous period, over the same channels; TTest.P, 2 "
                "groups: Student's t-test with pooled variance between the two groups")
NOT_ADJUSTED = "two-sided, not adjusted for multiple comparisons"


def counts_text(counts: Mapping[str, tuple[int, int]] | Sequence[tuple[str, int]], unit: str = "channels") -> str:
    """n per group: "n = 3 channels per group" when the groups have the
    same n, else "n = 3 (Donor A), 2 (Donor B) channels"; a range where n
    differs between rows."""
    items = list(counts.items()) if isinstance(counts, Mapping) else [(k, (n, n)) for k, n in counts]
    if not items:
        return "n = 0"
    texts = [("%d" % lo if lo == hi else "%d to %d" % (lo, hi), group_label(name)) for name, (lo, hi) in items]
    if len({t for t, _ in texts}) == 1:
        return "n = %s %s%s" % (texts[0][0], unit, " per group" if len(items) > 1 else "")
    return "n = " + ", ".join("%s (%s)" % (t, name) for t, name in texts) + " " + unit


def _listed(names: Sequence[str]) -> list[tuple[str, int]]:
    return [(name, len(group_members(name))) for name in names]


def table_caption(table: Mapping[str, Any], kind: str, unit: str = "channel",
                  counts: Mapping[str, tuple[int, int]] | None = None, tests: Sequence[str] = ()) -> str:
    """The caption of a replicate table (kind "steady_state" or "windows").
    Without counts, n is the channels each group lists. `tests` names the
    paired and the two-group test of a table over experiments."""
    names = table_groups(table)
    rule = STEADY_STATE_RULE if kind == "steady_state" else WINDOW_RULE
    if unit == "experiment":
        paired, two = (list(tests) + ["", ""])[:2]
        return ("Values: per experiment, the mean of its channels' values, each %s. Mean ± SE: standard error of "
                "the mean over experiments, %s. TTest.P: %s; TTest.P, 2 groups: %s; not adjusted for multiple "
                "comparisons. Unit: the experiment (each donor, animal or day counts once)."
                % (rule, counts_text(counts or {}, "experiments"), paired, two))
    n = counts_text(counts if counts is not None else _listed(names))
    return ("Values: per channel, %s. Mean ± SE: standard error of the mean over channels, %s. %s; %s. Unit: the "
            "channel (channels of one preparation are technical replicates)." % (rule, n, ENGINE_TESTS, NOT_ADJUSTED))


def channel_table_caption() -> str:
    return "Values: per channel, %s. No statistics: one value per channel." % STEADY_STATE_RULE


def bars_caption(names: Sequence[str], windows: bool = False) -> str:
    what = "window means" if windows else "steady states"
    return ("Bars: the group means of the channels' %s ± SE (standard error of the mean over channels, %s); "
            "points: the channels." % (what, counts_text(_listed(names))))


def line_caption(plot_id: int, render: Mapping[str, Any]) -> str:
    """The caption of an average plot's lines: mean ± SE and n; "" for a
    plot without error bars."""
    if not FAMILIES[PlotID(plot_id)].average or not any(render.get("error_bars") or []):
        return ""
    names = [n for n in render.get("line_names") or [] if group_members(n)]
    return ("Lines: group means at each reading; error bars ± SE (standard error of the mean over channels; the "
            "groups list %s, and n at a reading counts those with data there)." % counts_text(_listed(names)))


def table_picture_caption(table: Mapping[str, Any], kind: str) -> str:
    """The caption under a table's picture: the channel table's, or the
    replicate table's with n the channels each group lists."""
    if not table_groups(table):
        return channel_table_caption()
    return table_caption(table, kind)


def se_note(names: Sequence[str], points: bool = False) -> str:
    """The short note beside a legend whose error bars are standard errors:
    "± SE, n = 3 channels per group"."""
    counted = [(n, k) for n, k in _listed(names) if k]
    if not counted:
        return ""
    return "Error bars: ± SE, %s%s" % (counts_text(counted), "; points: the channels" if points else "")
