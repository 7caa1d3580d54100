"""Experiment and meta analysis descriptions: the TOML files qdp-analyse reads.

A description holds, in a form a person writes by hand, what the desktop
front end would have typed: the experiment information, the lifetime and
concentration settings and overrides of the default plot settings (see the
README, "Analysing from the command line"). Reading one checks it completely
before the engine sees it: unknown keys (with the nearest known key), values
of the wrong kind, missing keys and values a person easily gets wrong, each
as

    key.path (line N): message

Positions in key paths count from 1, as channels do ("channels[3].amount" is
channel 3). Channel numbers in the file are 1 to 8; the engine's groups list
positions 0 to 7, and the conversion subtracts one.

When the engine itself refuses a setting, `Description.explain(text)` puts
the key path and line the engine's message belongs to in front of it,
leaving the message unchanged.
"""

from __future__ import annotations

import datetime
import difflib
import math
import os
import re
import tomllib
from dataclasses import dataclass
from typing import Any, Callable, Mapping, Sequence

from .errors import AnalysisError, DescriptionError, EngineError
from .plot_defaults import default_combined_plot, default_plot, merge_settings as _merge
from .plots import EXPERIMENT_PLOTS, FAMILIES, META_PLOTS, PlotID, is_combined, plot_by_name
from .toml_locate import locate

__all__ = ["DescriptionError", "ExperimentDescription", "MetaDescription", "LoadedExperiment", "clock_shift",
           "explained", "is_meta_description", "key_text", "load_experiment", "plot_record", "plot_settings",
           "read_experiment", "read_meta"]

TISSUES = ("tissue", "retina", "eyecup", "100_islets", "100000_cells", "1000000_cells")
O2_METHODS = ("linear_relation", "stern_vollmer", "piece_wise_linearization")
O2_INFLOWS = (3, 5, 15, 21)
MISSING_DATA_METHODS = ("remove_row", "interpolate_using_slope")
CLOCKS = ("recording", "protocol")

CLOCK_HELP = ('say on which clock the collection times of the concentration file are written: '
              '"recording" (minutes from the start of the recording, which begins with the baseline, as '
              'labs usually write them; the concentration and PSR plots are then shifted by minus the '
              'baseline\'s duration onto the protocol\'s clock) or "protocol" (minutes from the start of '
              'the first test, the clock the protocol lines are drawn on)')


def key_text(path: Sequence[str | int]) -> str:
    """A key path as people read it: keys joined by dots, list positions from
    1 in brackets: ("channels", 2, "amount") reads channels[3].amount."""
    out = ""
    for part in path:
        if isinstance(part, int):
            out += "[%d]" % (part + 1)
        else:
            if not re.fullmatch(r"[A-Za-z0-9_-]+", part):
                part = _quoted(part)
            out += ("." if out else "") + part
    return out


def _quoted(text):
    """Text in double quotes, with backslashes before quotes and backslashes."""
    return '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"')


def _number_text(value):
    """A TOML number as the engine's text: integers as they are, reals in
    the shortest form that reads back, never with an exponent."""
    if isinstance(value, bool):
        raise TypeError(value)
    if isinstance(value, int):
        return str(value)
    text = repr(float(value))
    if "e" in text or "E" in text:
        from decimal import Decimal
        text = format(Decimal(text), "f")
    if text.endswith(".0"):
        text = text[:-2]
    return text


def _shown(value):
    """A value in a message: as the engine would receive it, quoted."""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, (int, float)):
        return '"%s"' % _number_text(value) if math.isfinite(value) else '"%s"' % value
    if isinstance(value, str):
        return '"%s"' % value
    return _kind(value)


def _kind(value):
    if isinstance(value, bool):
        return "true or false"
    if isinstance(value, int):
        return "a whole number"
    if isinstance(value, float):
        return "a number"
    if isinstance(value, str):
        return "text"
    if isinstance(value, list):
        return "a list"
    if isinstance(value, dict):
        return "a table"
    if isinstance(value, (datetime.date, datetime.time)):
        return "a date or time"
    return type(value).__name__


def _suggest(word, choices):
    """The known word a person most likely meant: a near spelling, the same
    word in other letter case, or the one it begins (a shortened name)."""
    choices = [c for c in choices if isinstance(c, str)]
    close = difflib.get_close_matches(word, choices, n=1, cutoff=0.6)
    if not close:
        close = [c for c in choices if c.lower() == word.lower()]
    if not close and len(word) >= 3:
        close = [c for c in choices if c.lower().startswith(word.lower())][:1]
    return close[0] if close else None


# ----------------------------------------------------------------------------
# Checking values against a shape. Each check takes the checker, the value
# and its key path; it returns the value (converted where it says so) or BAD
# after recording a problem.

BAD = object()


class _Checker:
    def __init__(self):
        self.problems = []

    def error(self, path, message):
        self.problems.append((path, message))
        return BAD


def text():
    def check(c, v, path):
        if isinstance(v, str):
            return v
        return c.error(path, "takes text in quotes, not %s" % _kind(v))
    return check


def date_text():
    """Text, or a TOML date, which becomes its ISO form (2026-12-15)."""
    def check(c, v, path):
        if isinstance(v, str):
            return v
        if isinstance(v, (datetime.date, datetime.datetime)):
            return v.isoformat()
        return c.error(path, "takes a date (2026-12-15) or text, not %s" % _kind(v))
    return check


def flag():
    def check(c, v, path):
        if isinstance(v, bool):
            return v
        return c.error(path, "takes true or false, not %s" % _kind(v))
    return check


def integer(lo=None, hi=None, what="a whole number"):
    def check(c, v, path):
        if isinstance(v, bool) or not isinstance(v, (int, float)):
            return c.error(path, "takes %s, not %s" % (what, _kind(v)))
        if isinstance(v, float):
            return c.error(path, "%s is not a whole number; it takes %s" % (_shown(v), what))
        if lo is not None and v < lo:
            return c.error(path, "%s must be at least %d" % (_shown(v), lo))
        if hi is not None and v > hi:
            return c.error(path, "%s must be at most %d" % (_shown(v), hi))
        return v
    return check


def real(lo=None, above=None, what="a number"):
    def check(c, v, path):
        if isinstance(v, bool) or not isinstance(v, (int, float)):
            return c.error(path, "takes %s, not %s" % (what, _kind(v)))
        if not math.isfinite(v):
            return c.error(path, "%s is not a finite number" % _shown(v))
        if lo is not None and v < lo:
            return c.error(path, "%s must be at least %s" % (_shown(v), _number_text(lo)))
        if above is not None and v <= above:
            return c.error(path, "%s must be above %s" % (_shown(v), _number_text(above)))
        return v
    return check


def choice(options, kind="text"):
    def check(c, v, path):
        if kind == "text" and not isinstance(v, str):
            return c.error(path, "takes one of %s, not %s" % (_listing(options), _kind(v)))
        if kind == "int" and (isinstance(v, bool) or not isinstance(v, int)):
            return c.error(path, "takes one of %s, not %s" % (_listing(options), _kind(v)))
        if v in options:
            return v
        hint = _suggest(v, options) if isinstance(v, str) else None
        return c.error(path, "%s is not one of %s%s" % (_shown(v), _listing(options),
                                                        '; did you mean "%s"?' % hint if hint else ""))
    return check


def _listing(options):
    return ", ".join('"%s"' % o if isinstance(o, str) else str(o) for o in options)


def array(item, length=None, min_length=0, what="a list"):
    def check(c, v, path):
        if not isinstance(v, list):
            return c.error(path, "takes %s, not %s" % (what, _kind(v)))
        out = [item(c, x, path + (i,)) for i, x in enumerate(v)]
        if length is not None and len(v) != length:
            return c.error(path, "takes %d values, one per %s; %d given" % (
                length, "channel" if length == 8 else "side (front, back)", len(v)))
        if len(v) < min_length:
            return c.error(path, "takes at least %d entr%s" % (min_length, "y" if min_length == 1 else "ies"))
        return BAD if any(x is BAD for x in out) else out
    return check


def table(fields, required=(), check_all=None, what=None):
    """A table with the given keys; unknown keys are problems (with the
    nearest known key), missing required ones too. check_all(c, out, path)
    checks what concerns several keys."""
    def check(c, v, path):
        if not isinstance(v, dict):
            return c.error(path, "takes a table (%s), not %s" % (what or "keys and values", _kind(v)))
        out, bad, suggested = {}, False, set()
        for key, value in v.items():
            spec = fields.get(key)
            if spec is None:
                hint = _suggest(key, fields)
                suggested.add(hint)
                c.error(path + (key,), "unknown key%s" % ('; did you mean "%s"?' % hint if hint else
                                                          " (known here: %s)" % ", ".join(fields)))
                bad = True
                continue
            out[key] = spec(c, value, path + (key,))
            bad = bad or out[key] is BAD
        for key in required:
            if key not in v:
                if key not in suggested:  # else told with the misspelt key
                    c.error(path + (key,), "missing" + _REQUIRED_HELP.get(key, ""))
                bad = True
        if bad:
            return BAD
        return out if check_all is None else check_all(c, out, path)
    return check


def either(what=None, **by_kind):
    """A value of several forms, told apart by its kind: keys list, table,
    int, real, text; `what` describes them in a message."""
    def check(c, v, path):
        kind = ("list" if isinstance(v, list) else "table" if isinstance(v, dict) else
                "int" if isinstance(v, int) and not isinstance(v, bool) else
                "real" if isinstance(v, float) else "text" if isinstance(v, str) else None)
        spec = by_kind.get(kind) or (by_kind.get("real") if kind == "int" else None)
        if spec is None:
            forms = {"list": "a list", "table": "a table", "int": "a whole number", "real": "a number",
                     "text": "text"}
            return c.error(path, "takes %s, not %s" % (what or " or ".join(forms[k] for k in by_kind), _kind(v)))
        return spec(c, v, path)
    return check


_REQUIRED_HELP = {
    "duration": " (whole minutes)",
    "kcn": " (the minute of the recording at which KCN reaches the tissue; one number, or [front, back])",
    "final": " (the last period, such as KCN)",
    "tests": " (the test periods in time order; [] when there are none)",
    "o2_inflow": " (oxygen percentage of the inflowing medium: 3, 5, 15 or 21)",
    "times": ": " + CLOCK_HELP,
    "steady_state_windows": (" (the collection times over which each side's PSR steady state is averaged, "
                             "such as { label = \"Low glucose\", start = 60, end = 85 })"),
}


# ----------------------------------------------------------------------------
# The experiment description

def channel_number():
    return integer(1, 8, "a channel number from 1 to 8")


def _unique_channels(c, out, path):
    seen = set()
    for i, ch in enumerate(out):
        if ch in seen:
            return c.error(path + (i,), "channel %d is listed twice" % ch)
        seen.add(ch)
    return out


CHANNEL_LIST = lambda: _then(array(channel_number(), what="a list of channel numbers 1 to 8"), _unique_channels)


def _then(spec, after):
    def check(c, v, path):
        out = spec(c, v, path)
        return out if out is BAD else after(c, out, path)
    return check


def _substance(c, out, path):
    out.setdefault("label", out["name"])
    return out


SUBSTANCE = table({"name": text(), "label": text(), "duration": integer(1, what="whole minutes")},
                  required=("name", "duration"), check_all=_substance)


def _protocol(c, out, path):
    basis = out.setdefault("steady_state_basis_index", 0)
    if basis > len(out["tests"]):
        return c.error(path + ("steady_state_basis_index",),
                       "%d names no period: 0 is the baseline, 1 to %d the tests" % (basis, len(out["tests"])))
    return out


PROTOCOL = table({"baseline": SUBSTANCE, "tests": array(SUBSTANCE), "final": SUBSTANCE,
                  "steady_state_basis_index": integer(0, what="0 (the baseline) or the number of a test"),
                  "o2_inflow": choice(O2_INFLOWS, "int")},
                 required=("baseline", "tests", "final", "o2_inflow"), check_all=_protocol)


def _named_group(default_name):
    def named(c, v, path):
        return {"name": default_name, "channels": v}
    def default(c, out, path):
        out.setdefault("name", default_name)
        return out
    return either(what="a list of channel numbers 1 to 8, or { name = ..., channels = [...] }",
                  list=_then(CHANNEL_LIST(), named),
                  table=table({"name": text(), "channels": CHANNEL_LIST()}, required=("channels",),
                              check_all=default))


def _groups(c, out, path):
    out.setdefault("no_tissue", {"name": "No tissue", "channels": []})
    out.setdefault("unused", {"name": "", "channels": []})
    out.setdefault("pool_no_tissue", False)
    blanks = set(out["no_tissue"]["channels"])
    for g, group in enumerate(out["replicates"]):
        for i, ch in enumerate(group["channels"]):
            if ch in blanks:
                return c.error(path + ("replicates", g, "channels", i),
                               "channel %d is in groups.no_tissue too: a channel holds tissue or not" % ch)
    return out


GROUPS = table({"no_tissue": _named_group("No tissue"),
                "replicates": array(table({"name": text(), "channels": CHANNEL_LIST()}, required=("name", "channels")),
                                    min_length=1),
                "unused": _named_group(""),
                "pool_no_tissue": flag()},
               required=("replicates",), check_all=_groups)

CHANNEL = table({"flow": real(0, what="a flow rate in µL/min"), "tissue": choice(TISSUES),
                 "amount": real(above=0, what="an amount of tissue")},
                required=("flow", "tissue", "amount"))


def _per_channel(spec):
    """One value for all eight channels, or a list of eight."""
    def check(c, v, path):
        if isinstance(v, list):
            return array(spec, length=8)(c, v, path)
        value = spec(c, v, path)
        return value if value is BAD else [value] * 8
    return check


def _channel_lists(c, out, path):
    return [{"flow": out["flow"][k], "tissue": out["tissue"][k], "amount": out["amount"][k]} for k in range(8)]


CHANNELS = either(
    what="eight [[channels]] tables, or a [channels] table of flow, tissue and amount",
    list=array(CHANNEL, length=8),
    table=table({"flow": _per_channel(real(0, what="a flow rate in µL/min")),
                 "tissue": _per_channel(choice(TISSUES)),
                 "amount": _per_channel(real(above=0, what="an amount of tissue"))},
                required=("flow", "tissue", "amount"), check_all=_channel_lists))


def _window(c, out, path):
    if "start" in out and "end" in out and out["start"] >= out["end"]:
        return c.error(path + ("start",), "%s must be before the end (%d): the window holds the points from start "
                       "up to, not including, end" % (_shown(out["start"]), out["end"]))
    return out


INFLOW_WINDOW = table({"label": text(), "start": integer(0, what="a point of the recording"),
                       "end": integer(1, what="a point of the recording")}, check_all=_window)
SV_SIDE = table({"k1": real(), "kq": real()}, required=("k1", "kq"))


def _lifetime(c, out, path):
    out.setdefault("assume_constant_inflow", False)
    out.setdefault("o2_computation_method", "linear_relation")
    if out["o2_computation_method"] == "stern_vollmer" and "stern_vollmer_parameters" not in out:
        return c.error(path + ("stern_vollmer_parameters",),
                       'missing: the "stern_vollmer" method needs k1 and kq of each side '
                       "({ front = { k1 = ..., kq = ... }, back = { ... } })")
    return out


LIFETIME = table({"kcn": either(what="a point of the recording (a whole number) or two, [front, back]",
                                int=integer(0, what="a point of the recording"),
                                list=array(integer(0, what="a point of the recording"), length=2)),
                  "inflow_windows": either(what="a window for every channel ({ start = ..., end = ... }) or a list "
                                           "of eight", table=INFLOW_WINDOW, list=array(INFLOW_WINDOW, length=8)),
                  "assume_constant_inflow": flag(),
                  "o2_computation_method": choice(O2_METHODS),
                  "stern_vollmer_parameters": table({"front": SV_SIDE, "back": SV_SIDE}, required=("front", "back"))},
                 required=("kcn",), check_all=_lifetime)


def _psr_window(c, out, path):
    if out["start"] > out["end"]:
        return c.error(path + ("start",), "%s must not be after the end (%d)" % (_shown(out["start"]), out["end"]))
    return out


PSR_WINDOW = table({"label": text(), "start": integer(what="a collection time"),
                    "end": integer(what="a collection time")}, required=("start", "end"), check_all=_psr_window)


def _psr_windows(c, v, path):
    if isinstance(v, dict) and ("front" in v or "back" in v):
        out = table({"front": PSR_WINDOW, "back": PSR_WINDOW}, required=("front", "back"))(c, v, path)
        return out if out is BAD else [out["front"], out["back"]]
    out = PSR_WINDOW(c, v, path)
    return out if out is BAD else [out, out]


def _concentration(c, out, path):
    out.setdefault("lag", 0)
    out.setdefault("missing_data_handling_method", "remove_row")
    return out


CONCENTRATION = table({"times": choice(CLOCKS), "lag": integer(0, what="whole minutes"),
                       "steady_state_windows": _psr_windows,
                       "missing_data_handling_method": choice(MISSING_DATA_METHODS)},
                      check_all=_concentration)

RECORDINGS = table({"lifetime": text(), "concentration": text()})

# Plot settings: the keys of the engine's plot record, numbers as numbers.
LIMITS = table({"bottom": real(), "top": real()})
BAR_PLOT = table({"y_label": text(), "display_bar_values": flag(), "bar_value_location": choice(("bottom", "top")),
                  "bar_value_format": choice(("simple", "scientific_notation")), "fill": flag(),
                  "display_data_points": flag(), "x_tick_label_wrap_width": integer(0)})


def _plot_window(c, out, path):
    if out["start"] > out["end"]:
        return c.error(path + ("start",), "%s must not be after the end (%d)" % (_shown(out["start"]), out["end"]))
    out.setdefault("label", "")
    return out


PLOT_WINDOW = table({"label": text(), "start": integer(what="a time of the plot's axis"),
                     "end": integer(what="a time of the plot's axis")},
                    required=("start", "end"), check_all=_plot_window)
PLOT_FIELDS = {
    "figure": table({"width": real(1, what="inches"), "height": real(1, what="inches"), "dpi": integer(20)}),
    "axis": table({"x_label": text(), "y_label": text(), "x_limits": LIMITS, "y_limits": LIMITS,
                   "axis_font_size": real(0), "tick_font_size": real(0), "x_tick_interval": integer(1)}),
    "header": table({"font_size": real(0)}),
    "line": table({"line_size": real(0), "marker_size": real(0), "colors": array(text()),
                   "visibilities": array(flag())}),
    "legend": table({"show": flag(), "show_description": flag(), "font_size": real(0), "wrap_width": integer(0)}),
    "show_back_protocol": flag(),
    "x_shift": integer(what="whole minutes"),
    "smoothing_amount": integer(1, what="a number of points"),
    "show_tissue_unit": flag(),
    "show_error_bar": flag(),
    "filtered": array(array(flag())),
    "bar_plot": BAR_PLOT,
    "custom_ave_pts": table({"windows": array(PLOT_WINDOW), "bar_plot": BAR_PLOT}),
    # Shorthands: windows for custom_ave_pts.windows, leave_out for the
    # channels (1 to 8) that filtered keeps out of the averages.
    "windows": array(PLOT_WINDOW),
    "leave_out": CHANNEL_LIST(),
}
PLOT = table(PLOT_FIELDS)
COMBINED_PLOT = table({"top": PLOT, "bottom": PLOT})
# Settings that differ per plot: not for [plots.all].
PER_PLOT_ONLY = ("x_shift", "filtered", "leave_out", "windows", "custom_ave_pts")


def _to_engine(value):
    """Plot settings as the engine takes them: numbers as text."""
    if isinstance(value, dict):
        return {k: _to_engine(v) for k, v in value.items()}
    if isinstance(value, list):
        return [_to_engine(v) for v in value]
    if isinstance(value, (int, float)) and not isinstance(value, bool):
        return _number_text(value)
    return value


def _window_text(w, default_label=""):
    return {"label": w.get("label", default_label), "start": _number_text(w["start"]) if "start" in w else "",
            "end": _number_text(w["end"]) if "end" in w else ""}


class _Source:
    """The text of a description with its key lines, and how its key paths
    read in messages."""

    def __init__(self, path):
        self.path = os.path.abspath(path)
        self.folder = os.path.dirname(self.path)
        self.file_name = os.path.basename(path)
        self.name = os.path.splitext(self.file_name)[0]
        try:
            with open(path, "rb") as f:
                raw = f.read()
        except OSError as e:
            raise DescriptionError(path, [(self.file_name, "cannot be read: %s" % (e.strerror or e))]) from None
        try:
            self.text = raw.decode("utf-8")
            self.data = tomllib.loads(self.text)
        except UnicodeDecodeError as e:
            raise DescriptionError(path, [(self.file_name, "is not UTF-8 text (byte %d)" % e.start)]) from None
        except tomllib.TOMLDecodeError as e:
            raise DescriptionError(path, [(self.file_name, "is not valid TOML: %s" % e)]) from None
        self.lines = locate(self.text)
        self.origins = {}  # key path prefix -> where values not in the file came from
        # key path -> what the command line gave in its place, whatever the file holds there
        self.command_line = {}

    def where(self, path):
        """key.path (line N), or where the value came from when the file does
        not hold it; the command line where it replaced the file's value."""
        path = tuple(path)
        if path in self.command_line:
            return "command line: %s" % self.command_line[path]
        if path in self.lines:
            return "%s (line %d)" % (key_text(path), self.lines[path])
        for n in range(len(path), 0, -1):
            origin = self.origins.get(path[:n])
            if origin:
                return "%s (%s)" % (key_text(path), origin)
        for n in range(len(path) - 1, 0, -1):
            if path[:n] in self.lines:
                return "%s (not in the file; %s is at line %d)" % (key_text(path), key_text(path[:n]),
                                                                    self.lines[path[:n]])
        return "%s (not in the file)" % key_text(path)

    def fail(self, problems):
        def line(path):
            for n in range(len(path), 0, -1):
                if tuple(path[:n]) in self.lines:
                    return self.lines[tuple(path[:n])]
            return 1 << 30
        problems = sorted(problems, key=lambda p: line(p[0]))  # stable: the order found within a line
        raise DescriptionError(self.path, [(self.where(p), m) for p, m in problems])

    def recording_where(self, key):
        """Where the recording `key` ("lifetime", "concentration") came from,
        for the messages of its load: the command line with the path as typed
        there, or the description's key with the path it names."""
        path = ("recordings", key)
        if path in self.command_line:
            return self.where(path)
        return "%s: %s" % (self.where(path), getattr(self, key))

    def resolve(self, relative):
        return relative if os.path.isabs(relative) else os.path.normpath(os.path.join(self.folder, relative))


# Engine messages -> the key path they concern, in the terms of the
# canonical form (protocols.front, channels[k], lifetime..., concentration...).
_SIDE = {"Front": "front", "Back": "back"}
_ENGINE_KEYS = [
    (r"Protocols: (Front|Back): Baseline: ", lambda m: ("protocols", _SIDE[m[1]], "baseline", "duration")),
    (r"Protocols: (Front|Back): Test Compound (\d+): ",
     lambda m: ("protocols", _SIDE[m[1]], "tests", int(m[2]) - 1, "duration")),
    (r"Protocols: (Front|Back): Final: ", lambda m: ("protocols", _SIDE[m[1]], "final", "duration")),
    (r"Protocols: (Front|Back): O2 Inflow: ", lambda m: ("protocols", _SIDE[m[1]], "o2_inflow")),
    (r"Channels: Channel (\d+): Flow Rate: ", lambda m: ("channels", int(m[1]) - 1, "flow")),
    (r"Channels: Channel (\d+): Basis of Normalization: ", lambda m: ("channels", int(m[1]) - 1, "tissue")),
    (r"Channels: Channel (\d+): Tissue Amount: ", lambda m: ("channels", int(m[1]) - 1, "amount")),
    (r"compute OCR analysis info: lifetime file name is empty", lambda m: ("recordings", "lifetime")),
    (r"compute OCR analysis info: (Front|Back) KCN: ", lambda m: ("lifetime", "kcn", _SIDE[m[1]])),
    (r"compute OCR analysis info: Inflow Windows: Channel (\d+): (Start|End): ",
     lambda m: ("lifetime", "inflow_windows", int(m[1]) - 1, m[2].lower())),
    (r"compute OCR analysis info: Stern-Vollmer Parameters: (Front|Back): (k1|kQ): ",
     lambda m: ("lifetime", "stern_vollmer_parameters", _SIDE[m[1]], m[2].lower())),
    (r"compute OCR analysis info: O2 Computation Method: ", lambda m: ("lifetime", "o2_computation_method")),
    (r"compute OCR analysis info: pooling no-tissue channels", lambda m: ("groups", "pool_no_tissue")),
    (r"compute delta lifetime: number of values in channel (\d+) ",
     lambda m: ("lifetime", "inflow_windows", int(m[1]) - 1, "end")),
    (r"compute delta lifetime: number of channels .* inflow windows", lambda m: ("lifetime", "inflow_windows")),
    (r"compute OCR: number of no-tissue", lambda m: ("groups", "no_tissue")),
    (r"compute OCR: compute O2: convert inflow O2 percent", lambda m: ("protocols", "front", "o2_inflow")),
    (r"compute OCR: compute O2: .*piece-wise", lambda m: ("lifetime", "o2_computation_method")),
    (r"compute PSR analysis info: concentration file name is empty", lambda m: ("recordings", "concentration")),
    (r"compute PSR analysis info: Steady State Windows: (Front|Back): (Start|End): ",
     lambda m: ("concentration", "steady_state_windows", _SIDE[m[1]], m[2].lower())),
    (r"compute PSR analysis info: Missing Data Handling Method: ",
     lambda m: ("concentration", "missing_data_handling_method")),
    (r"compute PSR analysis info: cannot interpolate", lambda m: ("concentration", "missing_data_handling_method")),
]

# Messages of a plot's settings -> the key under the plot's section.
_PLOT_KEYS = [
    (r"(?:compute (top|bottom) editor: )?Figure: (Width|Height|DPI): ", lambda m: ("figure", m[2].lower())),
    (r"(?:compute (top|bottom) editor: )?Axis: (X|Y) Axis Limits: (Bottom|Top): ",
     lambda m: ("axis", m[2].lower() + "_limits", m[3].lower())),
    (r"(?:compute (top|bottom) editor: )?Axis: (Axis Font Size|Tick Font Size|X Tick Interval): ",
     lambda m: ("axis", m[2].lower().replace(" ", "_"))),
    (r"(?:compute (top|bottom) editor: )?Header: Font Size: ", lambda m: ("header", "font_size")),
    (r"(?:compute (top|bottom) editor: )?Line: (Line Size|Marker Size): ",
     lambda m: ("line", m[2].lower().replace(" ", "_"))),
    (r"(?:compute (top|bottom) editor: )?Legend: (Font Size|Wrap Width): ",
     lambda m: ("legend", m[2].lower().replace(" ", "_"))),
    (r"(?:compute (top|bottom) editor: )?(?:compute channels: )?X Shift: ", lambda m: ("x_shift",)),
    (r"(?:compute (top|bottom) editor: )?(?:compute channels: )?Smoothing Amount: ", lambda m: ("smoothing_amount",)),
    (r"(?:compute (top|bottom) editor: )?User-Selected Time Windows: Row (\d+): (Start|End)",
     lambda m: ("custom_ave_pts", "windows", int(m[2]) - 1, m[3].lower())),
    (r"(?:compute (top|bottom) editor: )?.*Average Point Windows: row (\d+): (Start|End)",
     lambda m: ("custom_ave_pts", "windows", int(m[2]) - 1, m[3].lower())),
    (r"(?:compute (top|bottom) editor: )?.*replicate group (\d+): number of selected channels",
     lambda m: ("leave_out",)),
]


class ExperimentDescription(_Source):
    """An experiment description, checked and converted into what the
    engine's requests take:

        eif             path of an experiment-information workbook, or None
        info            the experiment information (set exp info); with a
                        workbook only the keys the file gives
        lifetime        path of the lifetime export
        concentration   path of the concentration file, or None
        lifetime_info   keyword arguments of set_lifetime_info
        conc_info       keyword arguments of set_conc_info, or None
        clock, lag      "recording" or "protocol", and the collection lag
        protocols       {"front": ..., "back": ...} as checked (numbers), or
                        None when a workbook gives them (known after loading)
        groups          as checked (channel numbers from 1), or None
    """

    def __init__(self, path, lifetime=None, concentration=None):
        super().__init__(path)
        c = _Checker()
        d = self.data
        top = {"title": text(), "date": date_text(), "purpose": text(), "notes": text(),
               "experiment_info": text(), "recordings": RECORDINGS, "protocol": PROTOCOL,
               "protocols": table({"front": PROTOCOL, "back": PROTOCOL}, required=("front", "back")),
               "groups": GROUPS, "channels": CHANNELS, "lifetime": LIFETIME, "concentration": CONCENTRATION,
               "plots": lambda c, v, path: v}
        # Key by key, so that a problem in one part leaves the others checked
        # (and the checks that need them, such as leave_out the groups).
        checked = {}
        for key, value in d.items():
            if key == "protocols" and "protocol" in d:
                continue  # told below: one form or the other
            spec = top.get(key)
            if spec is None:
                hint = _suggest(key, top)
                c.error((key,), "unknown key%s" % ('; did you mean "%s"?' % hint if hint else
                                                   " (known here: %s)" % ", ".join(top)))
                continue
            value = spec(c, value, (key,))
            if value is not BAD:
                checked[key] = value
        if "lifetime" not in d:
            c.error(("lifetime",), "missing: [lifetime] gives at least kcn, the point of the recording at which KCN "
                    "reaches the tissue")

        self.eif = self.resolve(d["experiment_info"]) if isinstance(d.get("experiment_info"), str) else None
        if self.eif:
            self.origins[("protocols",)] = self.origins[("groups",)] = self.origins[("channels",)] = \
                "from %s" % os.path.basename(self.eif)
        elif isinstance(d, dict):
            for key in ("groups", "channels"):
                if key not in d:
                    c.error((key,), "missing" + {"groups": " (no_tissue, replicates, unused)",
                                                 "channels": " (flow, tissue and amount of the eight channels)"}[key])
            if "protocol" not in d and "protocols" not in d:
                c.error(("protocol",), "missing: give [protocol] for both sides, or [protocols.front] and "
                        "[protocols.back] (or experiment_info, an experiment-information workbook)")
        if "protocol" in d and "protocols" in d:
            c.error(("protocols",), "give either [protocol] (both sides) or [protocols.front] and [protocols.back], "
                    "not both")
        self.single_protocol = "protocol" in d
        self.compact_channels = isinstance(d.get("channels"), dict)

        recordings = d.get("recordings") if isinstance(d.get("recordings"), dict) else {}
        self.lifetime = self.concentration = None
        if lifetime:
            self.lifetime = os.path.abspath(lifetime)
            self.command_line[("recordings", "lifetime")] = "lifetime export %s" % _quoted(lifetime)
        elif isinstance(recordings.get("lifetime"), str):
            self.lifetime = self.resolve(recordings["lifetime"])
        else:
            c.error(("recordings", "lifetime"), "missing: name the lifetime export here (a path relative to this "
                    "file) or give it on the command line")
        if concentration:
            self.concentration = os.path.abspath(concentration)
            self.command_line[("recordings", "concentration")] = "concentration file %s" % _quoted(concentration)
        elif isinstance(recordings.get("concentration"), str):
            self.concentration = self.resolve(recordings["concentration"])
        if self.concentration:
            conc = d.get("concentration")
            if not isinstance(conc, dict):
                c.error(("concentration",), "missing: with a concentration file (%s), %s; and give "
                        "steady_state_windows" % (os.path.basename(self.concentration), CLOCK_HELP))
            else:
                for key in ("times", "steady_state_windows"):
                    if key not in conc:
                        c.error(("concentration", key), "missing, as a concentration file is given" +
                                _REQUIRED_HELP[key])

        protocols = None
        if "protocol" in checked:
            protocols = {"front": checked["protocol"], "back": checked["protocol"]}
        elif "protocols" in checked:
            protocols = checked["protocols"]
        self.protocols = protocols
        self.groups = checked.get("groups")

        lifetime_settings = checked.get("lifetime")
        if lifetime_settings and protocols:
            kcn = lifetime_settings["kcn"]
            kcn = kcn if isinstance(kcn, list) else [kcn, kcn]
            for k, side in enumerate(("front", "back")):
                tests = sum(t["duration"] for t in protocols[side]["tests"])
                if kcn[k] < tests:
                    where = ("lifetime", "kcn", k) if isinstance(lifetime_settings["kcn"], list) else ("lifetime", "kcn")
                    c.error(where, "KCN at point %d of the recording comes before the %s tests end: they last %d "
                            "minutes after the first test starts, and KCN is the point of the recording at which "
                            "KCN reaches the tissue" % (kcn[k], side, tests))

        plots = d.get("plots")
        self.plot_settings = {}
        if plots is not None:
            self.plot_settings = _check_plots(c, plots, EXPERIMENT_PLOTS, self.groups, meta=False)

        if c.problems:
            self.fail(c.problems)

        self.info = self._info(checked)
        self.lifetime_info = self._lifetime_info(checked["lifetime"])
        conc = checked.get("concentration")
        self.clock = conc["times"] if conc and "times" in conc else None
        self.lag = conc["lag"] if conc else 0
        self.conc_info = None
        if self.concentration:
            windows = conc["steady_state_windows"]
            self.conc_info = {"steady_state_windows": [_window_text(w) for w in windows],
                              "missing_data_handling_method": conc["missing_data_handling_method"]}
        self.title = checked.get("title", "")
        self.notes = self._amount_notes(checked)

    # Bases that count single islets or cells: an amount of a few is most
    # likely the number of hundreds (or of 10^5 cells) typed instead.
    _SMALL_AMOUNTS = {"100_islets": (10, "islets", "200 for 200 islets"),
                      "100000_cells": (1000, "cells", "300000 for 3 x 10^5 cells"),
                      "1000000_cells": (1000, "cells", "2000000 for 2 x 10^6 cells")}

    def _amount_notes(self, checked):
        """Amounts that are probably typed in the wrong unit, as (key, text):
        told in the summary, not refused."""
        notes = []
        if "channels" not in checked or not self.groups:
            return notes
        tissue_channels = {ch for r in self.groups["replicates"] for ch in r["channels"]}
        suspects = {}  # (amount, tissue) -> channels
        for k, ch in enumerate(checked["channels"]):
            small = self._SMALL_AMOUNTS.get(ch["tissue"])
            if small and k + 1 in tissue_channels and ch["amount"] < small[0]:
                suspects.setdefault((ch["amount"], ch["tissue"]), []).append(k)
        for (amount, tissue), channels in suspects.items():
            key = self._in_file(("channels", channels[0], "amount"))
            if len(channels) > 1 and isinstance(key[-1], int):
                key = key[:-1]  # the list of amounts
            small = self._SMALL_AMOUNTS[tissue]
            notes.append((self.where(key), '%s %s in channel%s %s? With tissue "%s" the amount counts %s (%s); the '
                          "OCR and PSR are per %s" % (
                              _number_text(amount), small[1], "s" if len(channels) > 1 else "",
                              ", ".join(str(k + 1) for k in channels), tissue, small[1], small[2],
                              tissue.replace("_", " "))))
        return notes

    def _info(self, d):
        info = {}
        for key, engine_key in (("title", "title"), ("date", "date"), ("purpose", "purpose"),
                                ("notes", "general_note")):
            if key in d:
                info[engine_key] = d[key]
        if self.protocols:
            info["protocols"] = {side: _protocol_payload(p) for side, p in self.protocols.items()}
        if self.groups:
            g = self.groups
            info["groups"] = {
                "notissue": {"name": g["no_tissue"]["name"], "channels": [ch - 1 for ch in g["no_tissue"]["channels"]]},
                "replicates": [{"name": r["name"], "channels": [ch - 1 for ch in r["channels"]]} for r in g["replicates"]],
                "unused": {"name": g["unused"]["name"], "channels": [ch - 1 for ch in g["unused"]["channels"]]},
                "pool_notissue_for_bc": g["pool_no_tissue"]}
        if "channels" in d:
            info["channels"] = [{"flow": _number_text(ch["flow"]), "tissue": ch["tissue"],
                                 "amount": _number_text(ch["amount"])} for ch in d["channels"]]
        return info

    @staticmethod
    def _lifetime_info(lt):
        kcn = lt["kcn"] if isinstance(lt["kcn"], list) else [lt["kcn"], lt["kcn"]]
        windows = lt.get("inflow_windows", {})
        windows = windows if isinstance(windows, list) else [windows] * 8
        out = {"lifetime_visibilities": [True] * 8, "kcn": kcn,
               "inflow_windows": [_window_text(w, "Ch %d" % (k + 1)) for k, w in enumerate(windows)],
               "assume_constant_inflow": lt["assume_constant_inflow"],
               "o2_computation_method": lt["o2_computation_method"]}
        if "stern_vollmer_parameters" in lt:
            sv = lt["stern_vollmer_parameters"]
            out["stern_vollmer_parameters"] = {side: {"k1": _number_text(sv[side]["k1"]), "kq": _number_text(sv[side]["kq"])}
                                               for side in ("front", "back")}
        return out

    # -- the file's own terms -------------------------------------------------

    def _in_file(self, canonical):
        """A canonical key path (protocols.front..., channels[k].flow,
        lifetime.kcn.front, concentration.steady_state_windows.front...) as it
        is written in this file."""
        p = tuple(canonical)
        d = self.data
        if p[:1] == ("protocols",) and self.single_protocol:
            p = ("protocol",) + p[2:]
        elif p[:1] == ("channels",) and len(p) == 3 and self.compact_channels:
            value = d.get("channels", {}).get(p[2])
            p = ("channels", p[2], p[1]) if isinstance(value, list) else ("channels", p[2])
        elif p[:2] == ("lifetime", "kcn") and len(p) == 3:
            p = p[:2] + ((0 if p[2] == "front" else 1),) if isinstance(d["lifetime"].get("kcn"), list) else p[:2]
        elif p[:2] == ("lifetime", "inflow_windows") and len(p) >= 3:
            if not isinstance(d["lifetime"].get("inflow_windows"), list):
                p = p[:2] + p[3:]
        elif p[:2] == ("concentration", "steady_state_windows") and len(p) >= 3:
            windows = (d.get("concentration") or {}).get("steady_state_windows")
            if not (isinstance(windows, dict) and "front" in windows):
                p = p[:2] + p[3:]
        return p

    def explain(self, engine_text, plot=None, half=None):
        """The engine's message with the key path and line it concerns in
        front: `plot` names the plot whose settings were computed (a PlotID),
        `half` the half of a combined plot."""
        if plot is not None:
            name = PlotID(plot).name.lower()
            for pattern, key in _PLOT_KEYS:
                m = re.match(pattern, engine_text)
                if m:
                    half = m[1] or half
                    section = ("plots", name) + ((half,) if half else ())
                    return "%s: %s" % (self.where(self._plot_key(section, key(m))), engine_text)
            m = re.search(r"Steady State Basis Index", engine_text)
            if m:
                return "%s: %s" % (self.where(self._in_file(("protocols", "front", "steady_state_basis_index"))),
                                   engine_text)
            return "%s: %s" % (self.where(("plots", name)), engine_text)
        for pattern, key in _ENGINE_KEYS:
            m = re.match(pattern, engine_text)
            if m:
                return "%s: %s" % (self.where(self._in_file(key(m))), engine_text)
        return engine_text

    def _plot_key(self, section, key):
        """windows and leave_out stand for custom_ave_pts.windows and
        filtered where the file uses those shorthands."""
        table = self.data
        for part in section:
            table = table.get(part, {}) if isinstance(table, dict) else {}
        if key[:2] == ("custom_ave_pts", "windows") and "windows" in table:
            key = ("windows",) + key[2:]
        if key == ("leave_out",) and "leave_out" not in table and "filtered" in table:
            key = ("filtered",)
        return section + key


def _protocol_payload(p):
    def substance(s):
        return {"name": s["name"], "label": s["label"], "duration": _number_text(s["duration"])}
    return {"baseline": substance(p["baseline"]), "tests": [substance(t) for t in p["tests"]],
            "final": substance(p["final"]), "steady_state_basis_index": p["steady_state_basis_index"],
            "o2_inflow": _number_text(p["o2_inflow"])}


def _check_plots(c, plots, allowed, groups, meta):
    """Checks the [plots.NAME] sections; returns {name: checked settings}."""
    if not isinstance(plots, dict):
        c.error(("plots",), "takes tables such as [plots.ocr_ave], not %s" % _kind(plots))
        return {}
    names = {p.name.lower(): p for p in allowed}
    if meta:  # in a meta description the plots may be named without "meta_"
        names.update({n[len("meta_"):]: p for n, p in list(names.items())})
    out = {}
    for name, section in plots.items():
        path = ("plots", name)
        if name == "all":
            checked = PLOT(c, section, path)
            if checked is not BAD:
                for key in PER_PLOT_ONLY:
                    if key in checked:
                        c.error(path + (key,), "differs from plot to plot: set it in the section of each plot "
                                "([plots.psr_ave] ...)")
                        checked = BAD
                        break
            if checked is not BAD:
                out[name] = checked
            continue
        plot_id = names.get(name)
        if plot_id is None:
            other = plot_by_name(name)
            if other is not None and name.startswith("meta_") and name[len("meta_"):] in names:
                hint = name[len("meta_"):]  # the experiment's plot of the same kind
            else:
                hint = _suggest(name, list(names) + ["all"])
            why = ("is a plot of the %s, not of this description" % ("experiment" if meta else "meta analysis")
                   if other is not None else "names no plot")
            c.error(path, "%s%s" % (why, '; did you mean "%s"?' % hint if hint else
                                    " (plot names: %s, or all)" % ", ".join(sorted(names))))
            continue
        checked = (COMBINED_PLOT if is_combined(plot_id) else PLOT)(c, section, path)
        if checked is BAD:
            continue
        halves = [(checked.get(h) or {}, path + (h,), h) for h in ("top", "bottom")] if is_combined(plot_id) \
            else [(checked, path, None)]
        bad = False
        for settings, where, half in halves:
            for key in ("windows", "custom_ave_pts"):
                if key in settings and (half is not None or not FAMILIES[plot_id].windows):
                    c.error(where + (key,), "time windows belong to the average plots of O₂, OCR and their "
                            "fractional changes")
                    bad = True
            if "windows" in settings and "custom_ave_pts" in settings and "windows" in settings["custom_ave_pts"]:
                c.error(where + ("windows",), "give the windows once: windows or custom_ave_pts.windows")
                bad = True
            if "leave_out" in settings:
                if half is not None or meta or not FAMILIES[plot_id].average:
                    c.error(where + ("leave_out",), "leaves channels out of the replicate group averages of an "
                            "experiment: a key of its average plots")
                    bad = True
                elif "filtered" in settings:
                    c.error(where + ("leave_out",), "give either leave_out or filtered")
                    bad = True
                elif groups is None:
                    c.error(where + ("leave_out",), "needs the replicate groups of [groups] (use filtered with an "
                            "experiment-information workbook)")
                    bad = True
        if not bad:
            out[name] = checked
    return out


def _layer(settings, groups):
    """Checked plot settings as overrides of the default plot record."""
    settings = dict(settings)
    windows = settings.pop("windows", None)
    leave_out = settings.pop("leave_out", None)
    out = _to_engine(settings)
    if windows is not None:
        out.setdefault("custom_ave_pts", {})["windows"] = [_window_text(w) for w in windows]
    if leave_out is not None:
        unused = set(groups["unused"]["channels"])
        out["filtered"] = [[ch not in leave_out for ch in r["channels"] if ch not in unused]
                           for r in groups["replicates"]]
    return out


def clock_shift(protocols: Mapping[str, Any], clock: str | None, lag: int) -> dict[str, int]:
    """The x shift, per side ("front", "back"), that puts collection times
    on the protocol's clock of that side: minus the baseline's duration when
    they are written on the recording's clock, minus the lag (minutes from
    the perfusate leaving the tissue to its collection) in any case.
    `protocols` is the engine's {"front": ..., "back": ...}."""
    shifts = {}
    for side in ("front", "back"):
        baseline = int(protocols[side]["baseline"]["duration"]) if clock == "recording" else 0
        shifts[side] = -(baseline + lag)
    return shifts


def plot_record(plot_id: PlotID, layers: Sequence[tuple[dict[str, Any], bool]],
                shifts: Mapping[str, int] | None = None) -> dict[str, Any]:
    """The settings of a plot: its default, then each layer of overrides
    (already in the engine's terms) in order. `shifts` (clock_shift()) gives
    the x shift of the side a plot shows, which puts collection times on
    the protocol's clock (None leaves the x shift alone); it applies to
    concentration and PSR plots and to the PSR half of a combined plot,
    unless the plot's own section gives an x_shift."""
    where = "the settings of plot %d (%s)" % (plot_id, plot_id.name)
    if is_combined(plot_id):
        record = default_combined_plot(plot_id)
        own_top = {}
        for settings, own in layers:
            for half in ("top", "bottom"):
                if not own:
                    _merge(record[half], settings, half + ".", where)
                elif half in settings:
                    _merge(record[half], settings[half], half + ".", where)
            if own:
                own_top = settings.get("top", {})
        target = record["top"]
    else:
        record = default_plot(plot_id)
        own_top = {}
        for settings, own in layers:
            _merge(record, settings, "", where)
            if own:
                own_top = settings
        target = record if FAMILIES[plot_id].collection_clock else None
    if shifts is not None and target is not None and "x_shift" not in own_top:
        target["x_shift"] = _number_text(shifts["back" if target["show_back_protocol"] else "front"])
    return record


def plot_layers(plot_settings: Mapping[str, Any], plot_id: PlotID, groups: Mapping[str, Any] | None,
                meta: bool = False) -> list[tuple[dict[str, Any], bool]]:
    """The override layers of a plot: [plots.all], then its own section;
    each a (settings, own) pair."""
    layers = []
    if "all" in plot_settings:
        layers.append((_layer(plot_settings["all"], groups), False))
    names = [plot_id.name.lower()]
    if meta:
        names.append(plot_id.name.lower()[len("meta_"):])
    for name in names:
        if name in plot_settings:
            settings = plot_settings[name]
            if is_combined(plot_id):
                layers.append(({h: _layer(settings[h], groups) for h in ("top", "bottom") if h in settings}, True))
            else:
                layers.append((_layer(settings, groups), True))
    return layers


def read_experiment(path: str, lifetime: str | None = None, concentration: str | None = None) -> ExperimentDescription:
    """Reads and checks an experiment description; raises DescriptionError."""
    return ExperimentDescription(path, lifetime, concentration)


# ----------------------------------------------------------------------------
# The meta analysis description

def _experiment_entry(c, out, path):
    if ("iaf" in out) == ("description" in out):
        return c.error(path, "give either iaf (an analysis file) or description (an experiment description, "
                       "analysed first)")
    return out


META_EXPERIMENT = table({"label": text(), "iaf": text(), "description": text()}, check_all=_experiment_entry)


def _meta_group_channels(c, v, path):
    if isinstance(v, list) and all(isinstance(x, list) for x in v) and v:
        return array(CHANNEL_LIST())(c, v, path)
    if isinstance(v, dict):
        out = {}
        for label, channels in v.items():
            checked = CHANNEL_LIST()(c, channels, path + (label,))
            if checked is BAD:
                return BAD
            out[label] = checked
        return out
    return CHANNEL_LIST()(c, v, path)


META_GROUP = table({"name": text(), "channels": _meta_group_channels}, required=("name", "channels"))


def is_meta_description(path: str) -> bool:
    """Whether a TOML file is a meta analysis description (it lists
    [[experiments]]); False for anything else, unreadable files included."""
    try:
        with open(path, "rb") as f:
            return isinstance(tomllib.load(f).get("experiments"), list)
    except (OSError, tomllib.TOMLDecodeError, UnicodeDecodeError):
        return False


class MetaDescription(_Source):
    """A meta analysis description:

        experiments     [{"label", "iaf" or "description" (absolute paths)}]
        labels          the label of each experiment
        replicates      the meta replicate groups as meta set info takes them
        note            the general note
        clock, lag      as in an experiment description
        plot_settings   checked [plots.NAME] sections
    """

    def __init__(self, path):
        super().__init__(path)
        c = _Checker()
        top = {"notes": text(), "experiments": array(META_EXPERIMENT, min_length=1), "groups":
               array(META_GROUP, min_length=1), "concentration": CONCENTRATION, "plots": lambda c, v, p: v}
        checked = table(top, required=("experiments", "groups"))(c, self.data, ())
        plots = self.data.get("plots")
        self.plot_settings = _check_plots(c, plots, META_PLOTS, None, meta=True) if plots is not None else {}
        if checked is not BAD:
            if "concentration" in checked and "steady_state_windows" in checked["concentration"]:
                c.error(("concentration", "steady_state_windows"), "belongs to each experiment's own description")
            experiments = checked["experiments"]
            labels = []
            for i, e in enumerate(experiments):
                target = e.get("iaf") or e.get("description")
                labels.append(e.get("label") or os.path.splitext(os.path.basename(target))[0])
            for i, label in enumerate(labels):
                if label in labels[:i]:
                    c.error(("experiments", i, "label"), 'the label "%s" is given twice' % label)
            replicates = []
            for g, group in enumerate(checked["groups"]):
                channels = group["channels"]
                path = ("groups", g, "channels")
                if isinstance(channels, dict):
                    for label in channels:
                        if label not in labels:
                            hint = _suggest(label, labels)
                            c.error(path + (label,), "no experiment has this label%s" % (
                                '; did you mean "%s"?' % hint if hint else " (labels: %s)" % _listing(labels)))
                    per = [channels.get(label, []) for label in labels]
                elif channels and isinstance(channels[0], list):
                    if len(channels) > len(experiments):
                        c.error(path, "lists channels of %d experiments; %d are pooled" % (len(channels),
                                                                                          len(experiments)))
                    per = channels + [[]] * (len(experiments) - len(channels))
                else:
                    per = [channels] * len(experiments)
                replicates.append({"name": group["name"], "experiments": [[ch - 1 for ch in p] for p in per]})
        if c.problems:
            self.fail(c.problems)
        self.experiments = [{"label": labels[i], **({"iaf": self.resolve(e["iaf"])} if "iaf" in e else
                                                    {"description": self.resolve(e["description"])})}
                            for i, e in enumerate(checked["experiments"])]
        self.labels = labels
        self.replicates = replicates
        self.note = checked.get("notes", "")
        conc = checked.get("concentration") or {}
        self.clock = conc.get("times")
        self.lag = conc.get("lag", 0)

    def explain(self, engine_text, plot=None, half=None):
        if plot is not None:
            name = PlotID(plot).name.lower()
            section = ("plots", name) if ("plots", name) in self.lines else ("plots", name[len("meta_"):])
            for pattern, key in _PLOT_KEYS:
                m = re.match(pattern, engine_text)
                if m:
                    half = m[1] or half
                    return "%s: %s" % (self.where(section + ((half,) if half else ()) + key(m)), engine_text)
            return "%s: %s" % (self.where(section), engine_text)
        m = re.match(r"compute meta analysis groups: replicate group (\d+)", engine_text)
        if m:
            return "%s: %s" % (self.where(("groups", int(m[1]) - 1, "channels")), engine_text)
        m = re.match(r"experiment (\d+): ", engine_text)
        if m:
            return "%s: %s" % (self.where(("experiments", int(m[1]) - 1)), engine_text)
        m = re.match(r"pool PSR analysis: concentration times of experiment (\d+)", engine_text)
        if m:
            return "%s: %s" % (self.where(("experiments", int(m[1]) - 1)), engine_text)
        return engine_text


def read_meta(path: str) -> MetaDescription:
    """Reads and checks a meta analysis description; raises DescriptionError."""
    return MetaDescription(path)


# ----------------------------------------------------------------------------
# Into an engine

@dataclass
class LoadedExperiment:
    """What loading an experiment description gave: the stored experiment
    information, the lifetime channels and the concentration reply (None
    without a concentration file)."""

    info: dict[str, Any]
    channels: list[Any]
    concentration: dict[str, Any] | None

    @property
    def protocols(self) -> dict[str, Any]:
        return self.info["protocols"]


def explained(call: Callable[[], Any], explain: Callable[[str], str]) -> Any:
    """call(), its engine failure raised as an AnalysisError whose text
    explain() puts behind the key or file it concerns."""
    try:
        return call()
    except EngineError as e:
        raise AnalysisError(explain(e.text)) from None


def load_experiment(engine: Any, desc: ExperimentDescription) -> LoadedExperiment:
    """Loads a checked experiment description into an engine and computes
    its analyses: the experiment information, the lifetime export and the
    OCR analysis, then the concentration file and the PSR analysis when the
    description has one. Raises AnalysisError with the engine's message
    behind the key (or recording) it concerns."""
    if desc.eif:
        explained(lambda: engine.load_eif(desc.eif), lambda t: "%s: %s" % (desc.where(("experiment_info",)), t))
    explained(lambda: engine.set_exp_info(desc.info), desc.explain)
    explained(engine.compute_exp_info, desc.explain)
    info = engine.get_exp_info()
    channels = explained(lambda: engine.load_lifetime(desc.lifetime),
                     lambda t: "%s: %s" % (desc.recording_where("lifetime"), t))
    explained(lambda: engine.set_lifetime_info(**desc.lifetime_info), desc.explain)
    explained(engine.compute_ocr_analysis, desc.explain)
    concentration = None
    if desc.concentration:
        concentration = explained(lambda: engine.load_concentration(desc.concentration),
                              lambda t: "%s: %s" % (desc.recording_where("concentration"), t))
        explained(lambda: engine.set_conc_info(**desc.conc_info), desc.explain)
        explained(engine.compute_psr_analysis, desc.explain)
    return LoadedExperiment(info, channels, concentration)


def plot_settings(desc: ExperimentDescription | MetaDescription, plot_id: PlotID,
                  shifts: Mapping[str, int] | None) -> dict[str, Any]:
    """The record to set for a plot of a description: the default, then
    [plots.all], then the plot's own section, with the clock `shifts`
    (clock_shift()) on its collection times, or None to leave them."""
    meta = isinstance(desc, MetaDescription)
    layers = plot_layers(desc.plot_settings, plot_id, None if meta else desc.groups, meta=meta)
    return plot_record(plot_id, layers, shifts)
