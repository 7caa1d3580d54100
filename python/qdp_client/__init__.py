"""Drives qdp-engine from Python.

The engine runs as a child process; every message either way is a 16-bit
little-endian message index followed by one line of compact JSON. `Engine`
starts the process, frames the requests and turns the replies into Python
values: one method per request, named after it, returning the reply without
its "err" key (or the single value a reply carries, such as a plot render).
Failures come back as exceptions (qdp_client.errors; all are QdpError):

    EngineSystemError  the engine answered on index 1 (a malformed request,
                       a plot id the request does not take, a reply that
                       could not be encoded)
    EngineError        the request's own reply had a non-empty "err", or the
                       engine stopped answering
    UnknownKeyError    a payload holds a key that the request's schema does
                       not list (raised before anything is sent; the engine
                       itself would ignore the key silently)

    with Engine() as engine:
        engine.load_iaf("experiment.xlsx")
        engine.compute_exp_info()
        engine.compute_ocr_analysis()
        render = engine.compute_plot(PlotID.OCR_AVE)

The engine draws a plot only once its settings have been set as a whole (a
front end types every value). A script takes them from

    default_plot(id, **overrides)           single plots 1-15 and 20-27
    default_combined_plot(id, **overrides)  combined plots 16-19 and 28-31
                                            (overrides per half: top=, bottom=)

settings to accept as they are (figure 9 x 5 in at 100 dpi, automatic
limits, a y label with its unit for each kind of plot, smoothing 1, x shift
0, legend on, error bars and a labelled bar plot for the averages). Each
call returns a new dict; keyword overrides are merged recursively:

    engine.set_plot(PlotID.PSR_AVE, default_plot(PlotID.PSR_AVE, x_shift="-90"))

plot_never_set(settings) tells whether stored settings (those of get_plot,
or one half of get_combined_plot) were never set, as in an analysis file
saved by a script that computed no plot.

The package is one module a concern: engine (the process and its framing,
find_engine), errors, keys (the payload key check), plots (the plot ids and
the table of plot families), plot_defaults, description (experiment and meta
descriptions), analyse, report, marks (which drawn points are padding or
filled values), preview (pictures; the only module that
imports matplotlib) and replay. This module only re-exports.

The core needs the standard library only, so that Debian's /usr/bin/python3
runs it as it is.
"""

from .engine import (DEFAULT_TIMEOUT, PROBE_INDEX, PROBE_TEXT, REQUEST_NAMES, SILENT_ON_SUCCESS, SYSTEM_ERROR_INDEX,
                     Engine, find_engine)
from .errors import (AnalysisError, DescriptionError, EngineError, EngineNotFound, EngineSystemError, EngineTimeout,
                     QdpError, UnknownKeyError)
from .keys import schema_folder
from .plot_defaults import default_combined_plot, default_plot, plot_never_set
from .plots import COMBINED_PLOT_IDS, FAMILIES, PlotFamily, PlotID, family, is_combined

__version__ = "2.37.0b0"

__all__ = [
    "AnalysisError", "COMBINED_PLOT_IDS", "DEFAULT_TIMEOUT", "DescriptionError", "Engine", "EngineError",
    "EngineNotFound", "EngineSystemError", "EngineTimeout", "FAMILIES", "PROBE_INDEX", "PROBE_TEXT", "PlotFamily",
    "PlotID", "QdpError", "REQUEST_NAMES", "SILENT_ON_SUCCESS", "SYSTEM_ERROR_INDEX", "UnknownKeyError",
    "default_combined_plot", "default_plot", "family", "find_engine", "is_combined", "plot_never_set",
    "schema_folder",
]
