"""Drives qdp-engine from Python.

The engine runs as a child process; every message either way is a 16-bit
little-endian message index followed by one line of compact JSON. `Engine`
starts the process, frames the requests and turns the replies into Python
values: one method per request, named after it, returning the reply without
its "err" key (or the single value a reply carries, such as a plot render).
Failures come back as exceptions:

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

Standard library only, so that Debian's /usr/bin/python3 runs it as it is.
"""

import enum
import json
import os
import shutil
import subprocess

__all__ = [
    "COMBINED_PLOT_IDS",
    "Engine",
    "EngineError",
    "EngineSystemError",
    "PlotID",
    "UnknownKeyError",
    "default_combined_plot",
    "default_plot",
    "is_combined",
    "plot_never_set",
    "schema_folder",
]

SYSTEM_ERROR_INDEX = 1

REQUEST_NAMES = {
    2: "set exp info", 3: "get exp info", 4: "compute exp info",
    5: "set ocr ui configs", 6: "get ocr ui configs", 7: "load lifetime",
    8: "get lifetime", 9: "set lifetime info", 10: "get lifetime info",
    11: "compute ocr analysis",
    12: "get replicate groups channel selection names",
    13: "load concentration", 14: "get concentration", 15: "set conc info",
    16: "get conc info", 17: "compute psr analysis", 18: "set plot",
    19: "get plot", 20: "compute plot", 21: "set combined plot",
    22: "get combined plot", 23: "compute combined plot",
    24: "export plot as xlsx", 25: "meta load iaf", 26: "meta remove iaf",
    27: "meta export iaf", 28: "meta set info", 29: "meta get info",
    30: "set meta ocr ui configs", 31: "get meta ocr ui configs",
    32: "meta compute analysis", 33: "load qvrk", 34: "load eif",
    35: "load iaf", 36: "export IAF", 37: "load maf", 38: "export MAF",
}

# Requests that store settings and answer nothing when they succeed. To tell
# a silent success from a failure, each is followed by a probe: index 0 has
# no handler, so the engine always answers it with a known system error.
# Whatever arrives before that answer belongs to the request.
SILENT_ON_SUCCESS = frozenset({2, 5, 9, 15, 18, 21, 28, 30})
PROBE_INDEX = 0
PROBE_TEXT = "no message index (0) matched"

_PROBE_FRAME = PROBE_INDEX.to_bytes(2, "little") + b"{}\n"
# The probe's answer as the engine writes it; compared as bytes first so
# that a silent success costs no JSON decoding.
_PROBE_LINE = b'{"err":"no message index (0) matched"}'

_encode_json = json.JSONEncoder(ensure_ascii=False, separators=(",", ":"), allow_nan=False).encode
_decode_json = json.loads


class EngineError(Exception):
    """A request failed: `index` is the request's index, `text` the reason."""

    def __init__(self, index, text):
        super().__init__(index, text)
        self.index = index
        self.text = text

    def __str__(self):
        return self.text


class EngineSystemError(EngineError):
    """The engine answered the request with a system error reply (index 1)."""


class UnknownKeyError(ValueError):
    """A payload key that the request does not take (a misspelt key, which
    the engine would ignore while reporting success)."""

    def __init__(self, index, path, payload_name, where=None):
        super().__init__('unknown key "%s" in %s' % (path, where or "%s payload" % payload_name))
        self.index = index
        self.path = path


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


# The stacked PSR-over-OCR plots: set, get and computed with the combined
# plot requests, rendered as {"top": ..., "bottom": ...}.
COMBINED_PLOT_IDS = frozenset(
    [PlotID(i) for i in range(16, 20)] + [PlotID(i) for i in range(28, 32)])


def is_combined(id):
    """Whether the plot id names a combined plot."""
    return id in COMBINED_PLOT_IDS


def _default_engine_path():
    path = os.environ.get("QDP_ENGINE")
    if path:
        return path
    # python/qdp_client/__init__.py -> the repository root
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    built = os.path.join(root, "build", "bin", "qdp-engine")
    if os.path.exists(built):
        return built
    # Installed from a package: the engine is on the search path.
    return shutil.which("qdp-engine") or built


_HERE = os.path.dirname(os.path.abspath(__file__))


def schema_folder():
    """The folder of the engine's JSON Schemas (index.json and the files it
    names): installed beside the client, or docs/schema of the repository the
    client runs from; None when neither is there."""
    for folder in (os.path.join(_HERE, "schema"),
                   os.path.join(os.path.dirname(os.path.dirname(_HERE)), "docs", "schema")):
        if os.path.isfile(os.path.join(folder, "index.json")):
            return folder
    return None


def _fold(key):
    """A key as the engine compares it when no key matches exactly: ASCII
    letters without case, and the two non-ASCII letters that fold onto ASCII
    ones (KELVIN SIGN onto k, LONG S onto s). Any other non-ASCII letter
    matches nothing."""
    key = key.replace("\u212a", "k").replace("\u017f", "s")
    return "".join(chr(ord(c) + 32) if "A" <= c <= "Z" else c for c in key)


class _KeyChecker:
    """Checks payload keys against the request schemas, recursively through
    nested records and list elements, matching keys as the engine does."""

    def __init__(self, folder):
        self._folder = folder
        self._loaded = {}
        index = self._load(os.path.join(folder, "index.json"))
        self._requests = {}
        for m in index["messages"]:
            if m.get("request"):
                self._requests[m["index"]] = (os.path.join(folder, m["request"]),
                                              m["name"].lower().replace(" ", "_"))

    def _load(self, path):
        schema = self._loaded.get(path)
        if schema is None:
            with open(path, encoding="utf-8") as f:
                schema = self._loaded[path] = json.load(f)
        return schema

    def check(self, index, payload):
        found = self._requests.get(index)
        if found is not None:  # an index without a handler is the engine's to refuse
            self._walk(index, payload, found[0], self._load(found[0]), "", found[1], None)

    def check_record(self, index, record, value, where):
        """Checks a record's keys against its schema (a file of records/),
        naming `where` the record is in an error."""
        path = os.path.join(self._folder, "records", record)
        self._walk(index, value, path, self._load(path), "", None, where)

    def _resolve(self, base, schema):
        while "$ref" in schema:
            base = os.path.normpath(os.path.join(os.path.dirname(base), schema["$ref"]))
            schema = self._load(base)
        return base, schema

    def _walk(self, index, value, base, schema, path, name, where):
        base, schema = self._resolve(base, schema)
        for alternative in schema.get("anyOf", ()):
            alt_base, alt = self._resolve(base, alternative)
            if alt.get("type") != "null":
                self._walk(index, value, alt_base, alt, path, name, where)
        if isinstance(value, dict):
            properties = schema.get("properties")
            if properties is None:
                if schema.get("additionalProperties") is False and value:
                    raise UnknownKeyError(index, self._join(path, next(iter(value))), name, where)
                return
            for key, item in value.items():
                field = properties.get(key)
                if field is None:
                    folded = _fold(key)
                    field = next((f for k, f in properties.items() if k.lower() == folded), None)
                if field is None:
                    raise UnknownKeyError(index, self._join(path, key), name, where)
                self._walk(index, item, base, field, self._join(path, key), name, where)
        elif isinstance(value, list) and isinstance(schema.get("items"), dict):
            for i, item in enumerate(value):
                self._walk(index, item, base, schema["items"], "%s[%d]" % (path, i), name, where)

    @staticmethod
    def _join(path, key):
        return "%s.%s" % (path, key) if path else key


_checkers = {}


def _key_checker():
    folder = schema_folder()
    if folder is None:
        raise FileNotFoundError(
            "the engine's schema files were not found beside the client (%s) nor in the repository's "
            "docs/schema; reinstall the package, or pass check_keys=False" % os.path.join(_HERE, "schema"))
    if folder not in _checkers:
        _checkers[folder] = _KeyChecker(folder)
    return _checkers[folder]


def _present(**keys):
    """The payload of a request whose keys are all optional: None leaves a
    key out, so that the engine keeps what it has stored under it."""
    return {k: v for k, v in keys.items() if v is not None}


class Engine:
    """One engine process. Requests are answered one at a time, in order."""

    def __init__(self, path=None, args=(), check_keys=True):
        """`check_keys`: check the keys of every dict payload against the
        request's schema and raise UnknownKeyError on one it does not list,
        before anything is sent (the engine would ignore it)."""
        self.path = os.fspath(path) if path is not None else _default_engine_path()
        self._keys = _key_checker() if check_keys else None
        self._proc = subprocess.Popen([self.path, *args], stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE, bufsize=1 << 16)
        self._to_engine = self._proc.stdin
        self._from_engine = self._proc.stdout
        self._status = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def close(self):
        """Ends the engine's input, waits for it to exit and returns its exit
        status (0 after a clean end; negative: killed by that signal)."""
        if self._status is None:
            for stream in (self._to_engine, self._from_engine):
                try:
                    stream.close()
                except OSError:
                    pass  # the engine is gone already; its status tells why
            self._status = self._proc.wait()
        return self._status

    # -- framing -------------------------------------------------------------

    def send_frame(self, index, payload):
        """Writes one message: the index and the payload, which is JSON text
        (str or bytes) sent exactly as given, on one line."""
        if isinstance(payload, str):
            payload = payload.encode()
        if b"\n" in payload:
            raise ValueError("a payload must fit on one line")
        self._write(index, index.to_bytes(2, "little") + payload + b"\n")

    def read_frame(self):
        """Reads one message and returns its index and its JSON text."""
        index, line = self._read(None)
        return index, line.decode()

    def _write(self, index, data):
        try:
            self._to_engine.write(data)
            self._to_engine.flush()
        except (OSError, ValueError):
            # A broken pipe, or the engine was closed already.
            raise self._gone(index) from None

    def _read(self, index):
        try:
            head = self._from_engine.read(2)
            line = self._from_engine.readline() if len(head) == 2 else b""
        except (OSError, ValueError):
            raise self._gone(index) from None
        if not line.endswith(b"\n"):
            raise self._gone(index)
        return int.from_bytes(head, "little"), line[:-1]

    def _gone(self, index):
        if self._status is not None:
            return EngineError(index, "the engine was closed")
        try:
            status = "exit status %d" % self._proc.wait(timeout=2)
        except subprocess.TimeoutExpired:
            status = "still running"
        return EngineError(index, "the engine closed its output (%s)" % status)

    # -- requests ------------------------------------------------------------

    def request(self, index, payload=None):
        """Sends one request and returns its reply as a dict ({} for a set
        request, which the engine answers only when it fails).

        The payload is a dict, or JSON text sent as it is; None sends {}.
        Raises UnknownKeyError for a dict key the request does not take (when
        the engine was started with check_keys), EngineSystemError for a
        system error reply and EngineError for a reply whose "err" is not
        empty.
        """
        if payload is None:
            body = b"{}"
        elif isinstance(payload, dict):
            if self._keys is not None:
                self._keys.check(index, payload)
            body = _encode_json(payload).encode()
        elif isinstance(payload, (str, bytes)):
            body = payload.encode() if isinstance(payload, str) else payload
            if b"\n" in body:
                raise ValueError("a payload must fit on one line")
        else:
            raise TypeError("a payload is a dict or JSON text, not %s" % type(payload).__name__)
        frame = index.to_bytes(2, "little") + body + b"\n"

        if index in SILENT_ON_SUCCESS:
            self._write(index, frame + _PROBE_FRAME)
            reply_index, line = self._read(index)
            if self._is_probe_answer(reply_index, line):
                return {}
            # The request's own failure; its probe is answered after it.
            while not self._is_probe_answer(*self._read(index)):
                pass
            raise self._failure(index, reply_index, self._decode(index, line))

        self._write(index, frame)
        reply_index, line = self._read(index)
        reply = self._decode(index, line)
        if reply_index == index and not reply.get("err"):
            return reply
        raise self._failure(index, reply_index, reply)

    @staticmethod
    def _is_probe_answer(index, line):
        if index != SYSTEM_ERROR_INDEX:
            return False
        if line == _PROBE_LINE:
            return True
        try:
            return _decode_json(line).get("err") == PROBE_TEXT
        except (ValueError, AttributeError):
            return False

    @staticmethod
    def _decode(index, line):
        try:
            reply = _decode_json(line)
        except ValueError as e:
            raise EngineError(index, "malformed reply: %s" % e) from None
        if not isinstance(reply, dict):
            raise EngineError(index, "malformed reply: not a JSON object")
        return reply

    @staticmethod
    def _failure(index, reply_index, reply):
        text = reply.get("err")
        if reply_index == SYSTEM_ERROR_INDEX:
            return EngineSystemError(index, text if isinstance(text, str) else "")
        if reply_index == index and text:
            return EngineError(index, text)
        return EngineError(index, "unexpected reply with index %d" % reply_index)

    def _value(self, index, payload, key):
        return self.request(index, payload)[key]

    def _done(self, index, payload):
        self.request(index, payload)

    def _content(self, index, payload=None):
        reply = self.request(index, payload)
        reply.pop("err", None)
        return reply

    # -- experiment information ---------------------------------------------

    def set_exp_info(self, info):
        """Merges the keys of `info` into the stored experiment information."""
        self._done(2, {"info": info})

    def get_exp_info(self):
        return self._value(3, None, "info")

    def compute_exp_info(self):
        """Validates the experiment information; raises EngineError with the
        validation failure."""
        self._done(4, None)

    # -- OCR -----------------------------------------------------------------

    def set_ocr_ui_configs(self, ui_configs):
        """Merges the flags of `ui_configs` into the stored ones."""
        self._done(5, {"ui_configs": ui_configs})

    def get_ocr_ui_configs(self):
        return self._value(6, None, "ui_configs")

    def load_lifetime(self, path):
        """Loads an instrument's lifetime export and returns its channels
        (an empty path unloads it)."""
        return self._value(7, {"path": os.fspath(path)}, "channels")

    def get_lifetime(self):
        """{"path": file name, "channels": lifetimes}"""
        return self._content(8)

    def set_lifetime_info(self, lifetime_visibilities=None, kcn=None, inflow_windows=None,
                          assume_constant_inflow=None, o2_computation_method=None,
                          stern_vollmer_parameters=None):
        """Stores the lifetime settings given; those left None keep their
        stored values."""
        self._done(9, _present(
            lifetime_visibilities=lifetime_visibilities, kcn=kcn, inflow_windows=inflow_windows,
            assume_constant_inflow=assume_constant_inflow,
            o2_computation_method=o2_computation_method,
            stern_vollmer_parameters=stern_vollmer_parameters))

    def get_lifetime_info(self):
        return self._content(10)

    def compute_ocr_analysis(self):
        self._done(11, None)

    def get_replicate_groups_channel_selection_names(self, id):
        return self._value(12, {"id": int(id)}, "names")

    # -- PSR -----------------------------------------------------------------

    def load_concentration(self, path):
        """Loads a concentration file and returns {"times": ..., "channels": ...}
        (None for a missing value)."""
        return self._content(13, {"path": os.fspath(path)})

    def get_concentration(self):
        """{"path": file name, "times": ..., "channels": ...}"""
        return self._content(14)

    def set_conc_info(self, steady_state_windows=None, missing_data_handling_method=None):
        """Stores the settings given; those left None keep their stored values."""
        self._done(15, _present(steady_state_windows=steady_state_windows,
                                missing_data_handling_method=missing_data_handling_method))

    def get_conc_info(self):
        return self._content(16)

    def compute_psr_analysis(self):
        self._done(17, None)

    # -- plots ---------------------------------------------------------------

    def set_plot(self, id, plot):
        """Replaces the stored settings of a single plot as a whole."""
        self._done(18, {"id": int(id), "plot": plot})

    def get_plot(self, id):
        return self._value(19, {"id": int(id)}, "plot")

    def compute_plot(self, id):
        """Validates the plot's settings and returns its render."""
        return self._value(20, {"id": int(id)}, "render")

    def set_combined_plot(self, id, plot):
        """Replaces the stored settings ({"top": ..., "bottom": ...}) of a
        combined plot as a whole."""
        self._done(21, {"id": int(id), "plot": plot})

    def get_combined_plot(self, id):
        return self._value(22, {"id": int(id)}, "plot")

    def compute_combined_plot(self, id):
        """Returns the render of a combined plot: {"top": ..., "bottom": ...}."""
        return self._value(23, {"id": int(id)}, "render")

    def export_plot_as_xlsx(self, id, path):
        """Writes the data of a computed plot (any id) to a workbook."""
        self._done(24, {"id": int(id), "path": os.fspath(path)})

    # -- meta analysis -------------------------------------------------------

    def meta_load_iaf(self, path):
        """Appends the experiment of an analysis file to the meta analysis."""
        self._done(25, {"path": os.fspath(path)})

    def meta_remove_iaf(self, index):
        self._done(26, {"index": index})

    def meta_export_iaf(self, index, path):
        self._done(27, {"index": index, "path": os.fspath(path)})

    def meta_set_info(self, general_note=None, exp_labels=None, replicates=None):
        """Replaces the general note and the replicate groups (absent ones
        become empty) and relabels the experiments given labels."""
        self._done(28, _present(general_note=general_note, exp_labels=exp_labels,
                                replicates=replicates))

    def meta_get_info(self):
        return self._content(29)

    def set_meta_ocr_ui_configs(self, ui_configs):
        self._done(30, {"ui_configs": ui_configs})

    def get_meta_ocr_ui_configs(self):
        return self._value(31, None, "ui_configs")

    def meta_compute_analysis(self):
        """Computes the meta analysis and returns which of its plot families
        can be drawn: {"ocr": ..., "psr": ..., "combined": ...}."""
        return self._value(32, None, "meta_analysis_availability")

    # -- files ---------------------------------------------------------------

    def load_qvrk(self, path):
        self._done(33, {"path": os.fspath(path)})

    def load_eif(self, path):
        self._done(34, {"path": os.fspath(path)})

    def load_iaf(self, path):
        self._done(35, {"path": os.fspath(path)})

    def export_iaf(self, path, listing=None):
        """Saves the experiment; `listing` names the plots whose data sheets
        go into the workbook ({"ocr_plot": True, ...}); none when omitted."""
        self._done(36, _present(path=os.fspath(path), listing=listing))

    def load_maf(self, path):
        self._done(37, {"path": os.fspath(path)})

    def export_maf(self, path, listing=None):
        self._done(38, _present(path=os.fspath(path), listing=listing))


# Last: the defaults are built on the names above.
from .plot_defaults import default_combined_plot, default_plot, plot_never_set  # noqa: E402
