"""Plot settings a script can use as they are.

The engine starts every plot with empty settings and draws nothing until a
whole record has been set (set plot, set combined plot). These are the
values a scientist would accept without editing: the figure, fonts and
sizes of the demo, automatic limits, a y label with its unit for each kind
of plot, error bars and a labelled bar plot for the averages.

Every value is text as typed ("9", "1.5"), flags are booleans, as the
front end sends them.
"""

from __future__ import annotations

import copy
from typing import Any, Mapping

from .keys import fold_key, key_checker
from .plots import FAMILIES, PlotID, family, is_combined

__all__ = ["default_combined_plot", "default_plot", "merge_settings", "plot_never_set"]

# Shared by every plot. Limits are empty (automatic). Colours and
# visibilities are empty: the engine takes a list only when it has one entry
# per line, else it uses its own cycle of ten distinguishable colours and
# shows every line; the number of lines depends on the data (8 channels, the
# replicate groups, the pooled channels of a meta analysis), so no fixed
# list would fit every plot.
_COMMON = {
    "figure": {"width": "9", "height": "5", "dpi": "100"},
    "axis": {"x_label": "Time (min)", "y_label": "",
             "x_limits": {"bottom": "", "top": ""}, "y_limits": {"bottom": "", "top": ""},
             "axis_font_size": "12", "tick_font_size": "10", "x_tick_interval": "30"},
    "header": {"font_size": "10"},
    "line": {"line_size": "1.5", "marker_size": "2", "colors": [], "visibilities": []},
    "legend": {"show": True, "show_description": True, "font_size": "9", "wrap_width": "28"},
    "show_back_protocol": False,
    "x_shift": "0",
    "smoothing_amount": "1",
    "show_tissue_unit": False,
    "show_error_bar": False,
    "filtered": [],
    "bar_plot": {"y_label": "", "display_bar_values": True, "bar_value_location": "top",
                 "bar_value_format": "simple", "fill": True, "display_data_points": True,
                 "x_tick_label_wrap_width": "12"},
    "custom_ave_pts": None,
}

# Per kind of plot: y label, whether the engine appends the OCR unit of the
# tissue (", nmol/min/100 islets"), whether it is an average (error bars
# on) and the y label of its steady-state bar plot ("" where the plot has
# none). The PSR plots keep the tissue unit off: the unit the engine would
# append is the OCR's, and the PSR's own unit depends on the concentration
# file, which the engine does not know; so does the concentration's.
_KINDS = {
    "lifetime": ("Lifetime (\u00b5s)", False, False, ""),
    "delta_lifetime": ("Delta lifetime (\u00b5s)", False, False, ""),
    "o2": ("O\u2082 (\u00b5M)", False, False, ""),
    "o2_ave": ("O\u2082 (\u00b5M)", False, True, "Steady-state O\u2082 (\u00b5M)"),
    "ocr": ("OCR", True, False, ""),
    "ocr_ave": ("OCR", True, True, "Steady-state OCR"),
    "ocr_fc": ("OCR / steady state", False, False, ""),
    "ocr_fc_ave": ("OCR / steady state", False, True, "Steady-state fractional change"),
    "conc": ("Concentration", False, False, ""),
    "psr": ("PSR", False, False, ""),
    "psr_ave": ("PSR", False, True, ""),
    "psr_fc": ("PSR / steady state", False, False, ""),
    "psr_fc_ave": ("PSR / steady state", False, True, ""),
}

_SET_PLOT, _SET_COMBINED_PLOT = 18, 21


def _single(plot_id: PlotID) -> dict[str, Any]:
    y_label, tissue_unit, average, bar_y_label = _KINDS[FAMILIES[plot_id].kind]
    plot = copy.deepcopy(_COMMON)
    plot["axis"]["y_label"] = y_label
    plot["show_tissue_unit"] = tissue_unit
    plot["show_error_bar"] = average
    plot["bar_plot"]["y_label"] = bar_y_label
    return plot


def default_plot(plot_id: int, **overrides: Any) -> dict[str, Any]:
    """The default settings of a single plot (ids 1 to 15 and 20 to 27), as
    a new dict that set_plot takes as it is.

    Keyword arguments replace values, merged recursively into the records
    they name, so that only the keys given change:

        default_plot(PlotID.PSR_AVE, x_shift="-90",
                     axis={"y_label": "PSR (ng/min/100 islets)"})

    Keys match as the engine matches them (X_Shift replaces x_shift).
    Lists (colors, visibilities, filtered, windows) are replaced whole. A
    custom_ave_pts dict starts from the plot's own bar plot settings (y label
    "Window mean OCR" and so on), so custom_ave_pts={"windows": [...]} is
    enough. Raises ValueError for a combined plot id, UnknownKeyError for a
    key the plot record does not have and TypeError for a value of the wrong
    kind (a number where the engine takes text such as "-90").
    """
    plot_id = family(plot_id).id
    if is_combined(plot_id):
        raise ValueError("plot %d (%s) is a combined plot: use default_combined_plot"
                         % (plot_id, plot_id.name))
    plot = _single(plot_id)
    if overrides:
        _apply(plot, overrides, plot_id, _SET_PLOT, "prof.Plot.input.json")
    return plot


def default_combined_plot(plot_id: int, **overrides: Any) -> dict[str, Any]:
    """The default settings of a combined plot (ids 16 to 19 and 28 to 31):
    {"top": the PSR half, "bottom": the OCR half}, each the default of the
    single plot it stacks (the top one of PSR_AVE and the bottom one of
    OCR_AVE for OCR_AVE_AND_PSR_AVE), as a new dict that set_combined_plot
    takes as it is.

    Overrides are given per half and merged as in default_plot:

        default_combined_plot(PlotID.OCR_AVE_AND_PSR_AVE,
                              top={"x_shift": "-90"}, bottom={"smoothing_amount": "5"})

    The bottom half takes the x limits of the top half when drawn. Raises
    ValueError for a single plot id.
    """
    plot_id = family(plot_id).id
    if not is_combined(plot_id):
        raise ValueError("plot %d (%s) is a single plot: use default_plot" % (plot_id, plot_id.name))
    top, bottom = FAMILIES[plot_id].halves
    plot = {"top": _single(top), "bottom": _single(bottom)}
    if overrides:
        _apply(plot, overrides, plot_id, _SET_COMBINED_PLOT, "prof.CombinedPlot.input.json")
    return plot


def plot_never_set(plot: Mapping[str, Any]) -> bool:
    """Whether the settings of a single plot (or of one half of a combined
    plot), as get_plot returns them, were never set: the engine starts every
    plot with empty texts, and whoever sets a plot types a figure size. Such
    a plot cannot be computed; setting its default makes it drawable."""
    figure = plot.get("figure") or {}
    return not any(figure.get(k) for k in ("width", "height", "dpi"))


def _apply(plot, overrides, plot_id, index, record):
    where = "the settings of plot %d (%s)" % (plot_id, plot_id.name)
    merge_settings(plot, overrides, "", where)
    key_checker().check_record(index, record, plot, where)


_KINDS_OF_VALUE = ((bool, "a flag (True or False)"), (str, 'text, such as "-90" or "1.5"'),
                   (dict, "a dict of settings"), (list, "a list"))


def merge_settings(base: dict[str, Any], overrides: Mapping[str, Any], path: str, where: str) -> None:
    """Merges overrides into plot settings in place, recursively, matching
    keys as the engine does; `path` prefixes the keys named in a TypeError
    and `where` names the settings. Keys the settings lack are added, for
    the key check to name."""
    for key, value in overrides.items():
        # Matched as the engine matches keys, so that an override replaces
        # the value it would replace rather than coming after it.
        name = key if key in base else next((k for k in base if k == fold_key(key)), None)
        if name is None:
            base[key] = copy.deepcopy(value)  # left for the key check to name
            continue
        current, full = base[name], path + name
        if name == "custom_ave_pts" and current is None and isinstance(value, dict):
            # Time windows have a bar plot of their own: start it from the
            # plot's, so that giving the windows is enough.
            bars = copy.deepcopy(base["bar_plot"])
            bars["y_label"] = "Window mean " + base["axis"]["y_label"]
            current = base[name] = {"windows": [], "bar_plot": bars}
        if isinstance(current, dict) and isinstance(value, dict):
            merge_settings(current, value, full + ".", where)
            continue
        # Lists and the optional time windows may be null (absent).
        if value is None and (current is None or isinstance(current, list)):
            base[name] = None
            continue
        if current is None:
            expected = "a dict of settings or None"
        elif type(value) is not type(current):
            expected = next(text for kind, text in _KINDS_OF_VALUE if isinstance(current, kind))
        else:
            expected = None
        if expected:
            raise TypeError("%s in %s takes %s, not %s" % (full, where, expected, type(value).__name__))
        base[name] = copy.deepcopy(value)
